#pragma once

#include <QAbstractButton>
#include <QColor>

class QPainter;

// A push button drawn as a bitmap with a bold caption at its foot: the navigation buttons of the main
// window. Without images it draws only the caption. The bitmap of the pressed state shows while the button is
// down: the left mouse button or Space held on it, or the moment a shortcut presses it. It takes the focus by
// Tab and by a click, shows it with a light frame, and a focused button is pressed by Space, Enter or Return.
class CNavigationButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit CNavigationButton(QWidget* parent = nullptr);

    // The bitmaps (by number) of the normal and the pressed state; used from the next repaint on.
    void SetImages(int normalId, int pressedId);
    // The caption colour; repaints at once.
    void SetTextColour(const QColor& colour);

    // Whether the button stands for the page on display. The navigation keeps it; it is not drawn.
    void SetState(bool selected) { m_selected = selected; }
    bool State() const { return m_selected; }

    QColor TextColour() const { return m_textColour; }
    // The bitmap drawn now, 0 when the button has no images.
    int CurrentImageId() const;
    // The font the caption is drawn in.
    QFont CaptionFont() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void DrawFocusFrame(QPainter& painter) const;

    bool m_imagesSet = false;
    int m_normalId = 0;
    int m_pressedId = 0;
    bool m_selected = false;
    QColor m_textColour = Qt::black;
};

// The path of a bitmap in the program's resources: its double-size version ("@2x") for a screen whose pixel
// ratio is above 1, where there is one, so that the bitmap stays sharp when it is drawn larger.
QString BitmapResource(int id, qreal pixelRatio = 1.0);
