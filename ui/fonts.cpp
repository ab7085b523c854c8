/*
 * Turns a wanted line height into a font by trying pixel sizes downwards until the measured line
 * fits; the named fonts differ in the faces, weight and height they pass to that one search.
 */
#include "ui/fonts.h"

#include <QFontMetrics>

namespace {

// A face that shows Chinese and Latin letters alike; where it is missing, the generic sans-serif face.
QStringList UiFaces() {
    return {QString::fromUtf8("微软雅黑"), QStringLiteral("WenQuanYi Micro Hei"),
            QStringLiteral("sans-serif")};
}

} // namespace

QFont FontOfCellHeight(const QStringList& families, int cellHeight, QFont::Weight weight) {
    QFont font;
    font.setFamilies(families);
    font.setWeight(weight);
    font.setStyleHint(QFont::SansSerif);
    int pixelSize = cellHeight;
    font.setPixelSize(pixelSize);
    // Line height usually exceeds the pixel size, hence the search; it ends at 6 even if the line
    // is still too tall.
    while (pixelSize > 6 && QFontMetrics(font).height() > cellHeight)
        font.setPixelSize(--pixelSize);
    return font;
}

QFont NavigationFont() {
    return FontOfCellHeight(
        {QStringLiteral("Arial"), QStringLiteral("Liberation Sans"), QStringLiteral("sans-serif")}, 20);
}

QFont ButtonCaptionFont(int cellHeight) {
    return FontOfCellHeight(UiFaces(), cellHeight, QFont::Bold);
}

QFont PageHeadingFont() {
    return FontOfCellHeight(UiFaces(), 22);
}
