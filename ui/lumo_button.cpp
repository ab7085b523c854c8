#include "ui/lumo_button.h"

#include "ui/caption_fit.h"
#include "ui/fonts.h"

#include <QFile>
#include <QFontInfo>
#include <QKeyEvent>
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

CNavigationButton::CNavigationButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::StrongFocus);
}

void CNavigationButton::SetImages(int normalId, int pressedId) {
    m_normalId = normalId;
    m_pressedId = pressedId;
    m_imagesSet = true;
}

void CNavigationButton::SetTextColour(const QColor& colour) {
    m_textColour = colour;
    repaint();
}

int CNavigationButton::CurrentImageId() const {
    if (!m_imagesSet)
        return 0;
    return isDown() ? m_pressedId : m_normalId;
}

QFont CNavigationButton::CaptionFont() const {
    // A translation too wide for the button is drawn a little smaller rather than cut at both ends.
    QFont caption = ButtonCaptionFont(QFontMetrics(font()).height());
    while (QFontMetrics(caption).horizontalAdvance(text()) > width() &&
           QFontInfo(caption).pixelSize() > kSmallestCaptionPixels)
        caption.setPixelSize(QFontInfo(caption).pixelSize() - 1);
    return caption;
}

void CNavigationButton::paintEvent(QPaintEvent*) {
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
    if (hasFocus())
        DrawFocusFrame(painter);
}

// The bitmaps sit on a dark blue band, where the style's thin dotted focus rectangle is hardly seen: a light
// rounded frame a little inside the edge is.
void CNavigationButton::DrawFocusFrame(QPainter& painter) const {
    constexpr int kWidth = 2;
    constexpr int kInset = 3;
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0xf4, 0xf8, 0xff), kWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(kInset, kInset, -kInset, -kInset), 4, 4);
}

void CNavigationButton::keyPressEvent(QKeyEvent* event) {
    // Space is the button's own key already; Enter and Return press it too, as they would a push button.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (!enter || event->modifiers() & ~Qt::KeypadModifier) {
        QAbstractButton::keyPressEvent(event);
        return;
    }
    event->accept();
    if (isEnabled() && !event->isAutoRepeat())
        click();
}
