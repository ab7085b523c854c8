/*
 * Converts dialog units to pixels for placing controls, then keeps child widgets in proportion as
 * their owner changes size. Resize passes each child through ScaleRect, starting from the size
 * last remembered.
 */
#include "ui/page_layout.h"

#include <QWidget>

int DialogUnitsToPixelsX(int x) {
    return x * 6 / 4;
}

int DialogUnitsToPixelsY(int y) {
    return y * 13 / 8;
}

// With x and width both 1 the edges land on 1 and 3, so the width is 2 pixels; converting the
// width alone would give 1 and leave a gap before a neighbour at x 2.
QRect DialogUnitRect(int x, int y, int width, int height) {
    const int left = DialogUnitsToPixelsX(x);
    const int top = DialogUnitsToPixelsY(y);
    return QRect(left, top, DialogUnitsToPixelsX(x + width) - left, DialogUnitsToPixelsY(y + height) - top);
}

QSize DialogUnitSize(int width, int height) {
    return QSize(DialogUnitsToPixelsX(width), DialogUnitsToPixelsY(height));
}

QRect CProportionalLayout::ScaleRect(const QRect& rect, const QSize& previous, const QSize& newSize) {
    const double scaleX = double(newSize.width()) / previous.width();
    const double scaleY = double(newSize.height()) / previous.height();
    // Edges as the platform counts them: the right and bottom edges lie just outside the rectangle.
    const int left = int(rect.x() * scaleX);
    const int top = int(rect.y() * scaleY);
    const int right = int((rect.x() + rect.width()) * scaleX);
    const int bottom = int((rect.y() + rect.height()) * scaleY);
    return QRect(left, top, right - left, bottom - top);
}

void CProportionalLayout::Resize(QWidget* owner, const QSize& newSize) {
    // An empty new size is not remembered, so the next resize still scales from the last real size
    // and ScaleRect never divides by zero here.
    if (m_previous.isEmpty() || newSize.isEmpty() || newSize == m_previous)
        return;
    for (QObject* object : owner->children()) {
        auto* child = qobject_cast<QWidget*>(object);
        if (!child || child->isWindow())
            continue;
        child->setGeometry(ScaleRect(child->geometry(), m_previous, newSize));
        child->update();
    }
    m_previous = newSize;
}
