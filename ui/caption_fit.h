#pragma once

#include <QPushButton>
#include <QStringList>

class QFontMetrics;
class QWidget;

// Captions are placed at the positions of the English layout, while translations and larger system fonts
// need more room. Fitting makes every caption show whole, never cut: a control first grows into free room
// beside it (towards the side its text is not aligned to), then wraps its words where it is tall enough for
// two lines, and only then draws its text a little smaller.

// Fits the captions of owner's direct child labels, buttons and check boxes. Child pages fit their own.
void FitCaptions(QWidget* owner);

// The other captions a control shows at times (a button that reads "Pause" while a task runs): fitting
// makes room for the widest of them as well. Set before the owner fits its captions.
void SetOtherCaptions(QWidget* control, const QStringList& captions);

// The width of the widest part of text that cannot be broken across lines: a word where the script puts
// blanks between words, a character in Chinese and Japanese.
int WidestWord(const QFontMetrics& metrics, const QString& text);

// The smallest text size fitting goes down to, in pixels: below it a caption is no longer readable.
inline constexpr int kSmallestCaptionPixels = 9;

// A push button whose caption breaks into lines at word boundaries when one line is too wide, for the tall
// buttons of the pages. Its text stays the caption as set.
class CWrapButton : public QPushButton {
    Q_OBJECT
public:
    explicit CWrapButton(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A window whose title the window manager would cut grows wide enough for it; a fixed-size window keeps a
// fixed size. What the frame puts beside the title (icon and buttons) is reckoned at 120 pixels.
void FitWindowToTitle(QWidget* window);
int WidthForTitle(const QString& title);
