#pragma once

#include "ui/page_layout.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QLabel;
class QLineEdit;

// A page of the main window (or of another page): a child widget laid out in dialog units for its own
// design size, kept in proportion to the area its parent gives it.
class CPage : public QWidget {
    Q_OBJECT
public:
    // designWidth x designHeight in dialog units: the size the page's children are placed for.
    CPage(int designWidth, int designHeight, QWidget* parent);

    // Places the page at area and lays its children out for it at once, shown or not; then fits their
    // captions to the room they got.
    void Place(const QRect& area);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // A page disables its controls while a task runs. The platform would pass the focus of a control being
    // disabled on to the next one that takes it, which on a busy page is the navigation bar; the page holds
    // it instead, and hands it to its first control that takes it once its controls are enabled again.
    bool focusNextPrevChild(bool next) override;
    void childEvent(QChildEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    // Makes the page keep Enter and Escape to itself, so that neither closes a window or presses a focused
    // button: Escape does nothing, Enter runs action when one of enterBoxes has the focus (no boxes:
    // nothing).
    void KeepEnterAndEscape(QList<QWidget*> enterBoxes = {}, std::function<void()> action = {});

    // Creates a child at a rectangle given in dialog units.
    template <class Widget> Widget* AddChild(int x, int y, int width, int height) {
        auto* widget = new Widget(this);
        widget->setGeometry(DialogUnitRect(x, y, width, height));
        return widget;
    }

private:
    CProportionalLayout m_layout;
    bool m_keepsEnterAndEscape = false;
    bool m_holdsFocus = false;
    // The first control enabled again while the page holds the focus: it takes the focus.
    QPointer<QWidget> m_firstEnabled;
    QList<QWidget*> m_enterBoxes;
    std::function<void()> m_enterAction;
};

// Puts one line of text in the vertical middle of an edit box, however the proportional layout sizes it.
void CenterEditTextVertically(QLineEdit* edit);

// Gives the keyboard focus to the first control of page that Tab would reach, so that a page that replaced
// the one the focus was on can be used from the keyboard at once. Nothing happens when it has none (false).
bool FocusFirstControl(QWidget* page);

// Makes label the buddy of field and gives the field the label's text (without its closing punctuation, see
// AccessibleNameFromCaption) as the name a screen reader reads for it.
void CaptionField(QLabel* label, QWidget* field);
// Gives each button its caption (without closing punctuation) as the name a screen reader reads for it.
void NameAfterCaption(std::initializer_list<QAbstractButton*> buttons);
// Changes a button's caption and its screen reader name together, for a button whose caption tells what it
// does now: a name set once would go on telling the first caption.
void SetCaption(QAbstractButton* button, const QString& caption);
