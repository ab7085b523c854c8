#include "ui/lumo_button.h"

#include "ui/caption_fit.h"
#include "ui/fonts.h"

#include <QFile>
#include <QFontInfo>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

QString BitmapResource(int id, qreal pixelRatio) {
    if (pixelRatio > 1.0) {
        const QString doubleSize = QStringLiteral(":/bitmaps/%1@2x.png").arg(id);
        if (QFile::exists(doubleSize))
            return doubleSize;
    }
    return QStringLiteral(":/bitmaps/%1.png").arg(id);
}

CLumoButton::CLumoButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::NoFocus);
}

void CLumoButton::SetImages(int normalId, int pressedId) {
    m_normalId = normalId;
    m_pressedId = pressedId;
    m_imagesSet = true;
}

void CLumoButton::SetTextColour(const QColor& colour) {
    m_textColour = colour;
    repaint();
}

int CLumoButton::CurrentImageId() const {
    if (!m_imagesSet)
        return 0;
    return m_pressed ? m_pressedId : m_normalId;
}

QFont CLumoButton::CaptionFont() const {
    // A translation too wide for the button is drawn a little smaller rather than cut at both ends.
    QFont caption = ButtonCaptionFont(QFontMetrics(font()).height());
    while (QFontMetrics(caption).horizontalAdvance(text()) > width() &&
           QFontInfo(caption).pixelSize() > kSmallestCaptionPixels)
        caption.setPixelSize(QFontInfo(caption).pixelSize() - 1);
    return caption;
}

void CLumoButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (m_imagesSet) {
        // Loaded on each paint and dropped afterwards: the button keeps no bitmap between paints.
        const QPixmap image(BitmapResource(CurrentImageId(), devicePixelRatioF()));
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawPixmap(rect(), image);
    }
    painter.setFont(CaptionFont());
    painter.setPen(m_textColour);
    painter.drawText(rect().adjusted(0, 0, 0, -3), Qt::AlignHCenter | Qt::AlignBottom | Qt::TextSingleLine,
                     text());
}

void CLumoButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_pressed = true;
        update();
    }
    QAbstractButton::mousePressEvent(event);
}

void CLumoButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_pressed = false;
        update();
    }
    QAbstractButton::mouseReleaseEvent(event);
}
