#pragma once

#include <QRect>
#include <QSize>

class QWidget;

// Screens are laid out in dialog units of the 8-point dialog font, whose base units are 6 x 13 pixels: a
// horizontal unit is a quarter of 6 pixels, a vertical one an eighth of 13. Each edge is converted on its
// own, so neighbouring controls stay neighbours.
int DialogUnitsToPixelsX(int x);
int DialogUnitsToPixelsY(int y);
QRect DialogUnitRect(int x, int y, int width, int height);
QSize DialogUnitSize(int width, int height);

// Keeps the children of a window in proportion to its size: when the window goes from the previous size to
// a new one, each edge of each child widget is multiplied by the ratio of the new to the previous width
// (x) or height (y), truncated to whole pixels, and the new size becomes the previous one. The main window
// and every page use it, so a page laid out for one size fills whatever area it is given.
class CProportionalLayout {
public:
    // The size the children are currently laid out for.
    void Remember(const QSize& size) { m_previous = size; }
    QSize Previous() const { return m_previous; }

    // Scales the direct child widgets of owner from the previous size to newSize (windows of their own,
    // such as dialogs, are left alone). Nothing happens when the size did not change or no size was
    // remembered yet.
    void Resize(QWidget* owner, const QSize& newSize);

    // One edge of a child rectangle scaled by newSize / previous.
    static QRect ScaleRect(const QRect& rect, const QSize& previous, const QSize& newSize);

private:
    QSize m_previous;
};
