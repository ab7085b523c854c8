#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QStringList>

#include <optional>

class QFontMetrics;

// A static text that the program draws itself: optionally over a stretched bitmap, then centred, indented,
// or broken into lines of 22 pixels with an ellipsis on the last one. Its page sets the fields before the
// first paint and then asks for a repaint.
class CDrawnLabel : public QLabel {
    Q_OBJECT
public:
    explicit CDrawnLabel(QWidget* parent = nullptr);

    QColor m_textColour = Qt::black;
    std::optional<QFont> m_font; // none keeps the widget's font
    bool m_imageSet = false;
    int m_image = 0;              // background bitmap number, stretched over the whole control
    bool m_centred = false;       // centred horizontally and vertically
    int m_indent = 0;             // pixels added to the left edge of the text
    bool m_ellipsisLines = false; // lines of 22 pixels, the last one ending in an ellipsis

    // The lines the ellipsis mode draws for this control's text, font and size.
    QStringList EllipsisModeLines() const;

    // The font the text is drawn in, and the part of the control it is drawn into.
    QFont DrawingFont() const;
    QRect TextRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

inline constexpr int kEllipsisLineHeight = 22;

// Breaks text into the lines of a box width x height pixels in lines of 22 pixels: each line but the last
// takes as much of the remaining text as fits, broken at word boundaries; the last one takes the rest on one
// line, ending in an ellipsis where it does not fit. Stops early when no text is left.
QStringList BreakIntoEllipsisLines(const QString& text, const QFont& font, int width, int height);
