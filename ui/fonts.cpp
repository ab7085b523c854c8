#include "ui/fonts.h"

#include "core/globals.h"

#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>

namespace {

// The UI language's faces first; then a face that shows Chinese and Latin letters alike; where both are
// missing, the generic sans-serif face.
QStringList UiFaces() {
    QStringList faces = FacesOfUiLanguage(g_uiLang);
    faces << QString::fromUtf8("微软雅黑") << QStringLiteral("WenQuanYi Micro Hei")
          << QStringLiteral("sans-serif");
    faces.removeDuplicates();
    return faces;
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

QStringList FacesOfUiLanguage(const QString& uiLanguage) {
    // Debian's fonts-noto-cjk has a face for each; the Chinese UI faces come first for Chinese, as before.
    if (uiLanguage.compare(QLatin1String("jp"), Qt::CaseInsensitive) == 0)
        return {QStringLiteral("Noto Sans CJK JP")};
    if (uiLanguage.compare(QLatin1String("kr"), Qt::CaseInsensitive) == 0)
        return {QStringLiteral("Noto Sans CJK KR")};
    if (uiLanguage.compare(QLatin1String("cn"), Qt::CaseInsensitive) == 0)
        return {QString::fromUtf8("微软雅黑"), QStringLiteral("WenQuanYi Micro Hei"),
                QStringLiteral("Noto Sans CJK SC")};
    return {};
}

void UseFacesOfUiLanguage() {
    QFont font = QApplication::font();
    // The face the font resolves to stands for the font's own families: a generic name such as "Sans Serif"
    // is no face of its own, so a list that starts with one is taken by its first real face (which would draw
    // the Latin letters too), and one anywhere in the list draws the Han characters in the forms of the
    // system's language.
    QStringList families{QFontInfo(font).family()};
    families << FacesOfUiLanguage(g_uiLang);
    families.removeDuplicates();
    font.setFamilies(families);
    QApplication::setFont(font);
}
