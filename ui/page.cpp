#include "ui/page.h"

#include "ui/accessibility.h"
#include "ui/caption_fit.h"

#include <QAbstractButton>
#include <QChildEvent>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QResizeEvent>
#include <QTimer>

CPage::CPage(int designWidth, int designHeight, QWidget* parent) : QWidget(parent) {
    const QSize design = DialogUnitSize(designWidth, designHeight);
    resize(design);
    m_layout.Remember(design);
}

void CPage::Place(const QRect& area) {
    setGeometry(area);
    // Qt puts off the resize event of a hidden widget, so the layout runs here directly, before
    // the captions are fitted.
    m_layout.Resize(this, area.size());
    FitCaptions(this);
}

void CPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_layout.Resize(this, event->size());
}

void CPage::KeepEnterAndEscape(QList<QWidget*> enterBoxes, std::function<void()> action) {
    m_keepsEnterAndEscape = true;
    m_enterBoxes = std::move(enterBoxes);
    m_enterAction = std::move(action);
}

void CPage::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
    if (!m_keepsEnterAndEscape || (!enter && key != Qt::Key_Escape)) {
        QWidget::keyPressEvent(event);
        return;
    }
    // Accepted even when no action follows: an ignored key would travel on to the parent, and a
    // dialog acts on Enter and Escape itself.
    event->accept();
    if (enter && m_enterAction && m_enterBoxes.contains(focusWidget()))
        m_enterAction();
}

bool CPage::focusNextPrevChild(bool next) {
    const QWidget* focus = window()->focusWidget();
    // Qt also comes here when the focused control is being disabled; taking the focus then keeps
    // it from jumping to a neighbour. A Tab from an enabled control falls through to the normal
    // order.
    if (focus && focus != this && isAncestorOf(focus) && !focus->isEnabled()) {
        setFocus(Qt::OtherFocusReason);
        m_holdsFocus = true;
        return true;
    }
    return QWidget::focusNextPrevChild(next);
}

void CPage::childEvent(QChildEvent* event) {
    QWidget::childEvent(event);
    // Only the page's controls: its timers and workers have nothing to tell it.
    if (event->added() && event->child()->isWidgetType())
        event->child()->installEventFilter(this);
}

bool CPage::eventFilter(QObject* watched, QEvent* event) {
    // Only a control becoming enabled can take the focus back: the control whose disabling made the page
    // hold it reports its change after that.
    if (event->type() == QEvent::EnabledChange && m_holdsFocus &&
        static_cast<QWidget*>(watched)->isEnabled()) {
        // The list a task has just filled is enabled before the controls around it, which the end of the
        // task enables together: the first enabled again takes the focus, once the event loop is free.
        if (!m_firstEnabled)
            m_firstEnabled = static_cast<QWidget*>(watched);
        QTimer::singleShot(0, this, [this] {
            if (!m_holdsFocus)
                return;
            const QPointer<QWidget> first = m_firstEnabled;
            m_firstEnabled.clear();
            // The user put the focus elsewhere meanwhile; otherwise the page holds it until a control takes
            // it.
            if (window()->focusWidget() != this) {
                m_holdsFocus = false;
            } else if (first && first->isEnabled() && first->isVisibleTo(this) &&
                       (first->focusPolicy() & Qt::TabFocus)) {
                first->setFocus(Qt::TabFocusReason);
                m_holdsFocus = false;
            } else if (FocusFirstControl(this)) {
                m_holdsFocus = false;
            }
        });
    }
    return QWidget::eventFilter(watched, event);
}

void CenterEditTextVertically(QLineEdit* edit) {
    // The line edit recomputes the middle at every paint from its current height and font, which is what a
    // fixed formatting rectangle would need to be redone for after each resize.
    edit->setTextMargins(edit->textMargins().left(), 0, edit->textMargins().right(), 0);
    edit->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

bool FocusFirstControl(QWidget* page) {
    for (QWidget* next = page->nextInFocusChain(); next && next != page; next = next->nextInFocusChain()) {
        if (page->isAncestorOf(next) && next->isVisibleTo(page) && next->isEnabled() &&
            (next->focusPolicy() & Qt::TabFocus)) {
            next->setFocus(Qt::TabFocusReason);
            return true;
        }
    }
    return false;
}

void CaptionField(QLabel* label, QWidget* field) {
    label->setBuddy(field);
    const QString name = AccessibleNameFromCaption(label->text());
    field->setAccessibleName(name);
    // A screen reader meets the edit box of a combo box that can be typed into as a child of its own.
    if (auto* box = qobject_cast<QComboBox*>(field); box && box->lineEdit())
        box->lineEdit()->setAccessibleName(name);
}

void NameAfterCaption(std::initializer_list<QAbstractButton*> buttons) {
    for (QAbstractButton* button : buttons)
        button->setAccessibleName(AccessibleNameFromCaption(button->text()));
}

void SetCaption(QAbstractButton* button, const QString& caption) {
    button->setText(caption);
    button->setAccessibleName(AccessibleNameFromCaption(caption));
}
