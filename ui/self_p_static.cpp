#include "ui/self_p_static.h"

#include "ui/lumo_button.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPixmap>
#include <QTextLayout>

namespace {

// How many characters of text fit on one line of the given width, broken at a word boundary where possible
// (a single word longer than the line is broken inside).
int CharactersOnFirstLine(const QString& text, const QFont& font, int width) {
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    int length = text.size();
    if (line.isValid()) {
        line.setLineWidth(width);
        length = line.textLength();
    }
    layout.endLayout();
    // At least one character is taken even when none fits, so the loop in BreakIntoEllipsisLines
    // moves forward on every pass.
    return qMax(length, 1);
}

} // namespace

QStringList BreakIntoEllipsisLines(const QString& text, const QFont& font, int width, int height) {
    QStringList lines;
    // Only whole lines count: a height of 70 gives 3 lines, and one below 22 gives an empty list.
    const int count = height / kEllipsisLineHeight;
    QString rest = text;
    for (int i = 1; i <= count && !rest.isEmpty(); ++i) {
        if (i == count) {
            lines << QFontMetrics(font).elidedText(rest, Qt::ElideRight, width);
            break;
        }
        const int taken = CharactersOnFirstLine(rest, font, width);
        // Only the stored line is trimmed; taken also counts the blank at the break, so the next
        // line does not begin with it.
        lines << rest.left(taken).trimmed();
        rest = rest.mid(taken);
    }
    return lines;
}

CDrawnLabel::CDrawnLabel(QWidget* parent) : QLabel(parent) {}

QFont CDrawnLabel::DrawingFont() const {
    return m_font.value_or(font());
}

QRect CDrawnLabel::TextRect() const {
    return rect().adjusted(m_indent, 0, 0, 0);
}

QStringList CDrawnLabel::EllipsisModeLines() const {
    const QRect area = TextRect();
    return BreakIntoEllipsisLines(text(), DrawingFont(), area.width(), area.height());
}

void CDrawnLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(m_textColour);
    painter.setFont(DrawingFont());
    if (m_imageSet) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawPixmap(rect(), QPixmap(BitmapResource(m_image, devicePixelRatioF())));
    }
    QRect area = TextRect();
    if (m_centred) {
        const int needed =
            painter.boundingRect(area, Qt::TextWordWrap | Qt::TextShowMnemonic | Qt::AlignHCenter, text())
                .height();
        const int margin = (area.height() - needed) / 2;
        area.adjust(0, margin, 0, -margin);
        painter.drawText(area, Qt::TextWordWrap | Qt::TextShowMnemonic | Qt::AlignHCenter, text());
    } else if (m_ellipsisLines) {
        const QStringList lines = EllipsisModeLines();
        for (int i = 0; i < lines.size(); ++i) {
            const QRect lineRect(area.left(), area.top() + kEllipsisLineHeight * i, area.width(),
                                 kEllipsisLineHeight);
            painter.drawText(lineRect, Qt::AlignLeft | Qt::TextSingleLine, lines.at(i));
        }
    } else {
        painter.drawText(area, Qt::TextWordWrap | Qt::TextShowMnemonic | Qt::AlignLeft | Qt::AlignTop,
                         text());
    }
}
