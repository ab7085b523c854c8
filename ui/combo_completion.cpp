#include "ui/combo_completion.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>

CComboCompletion::CComboCompletion(QWidget* parent) : QComboBox(parent) {
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    // The list of matching entries opens under the edit field and leaves the typing to the field.
    auto* completer = new QCompleter(model(), this);
    completer->setCompletionMode(QCompleter::PopupCompletion);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    completer->setFilterMode(Qt::MatchStartsWith);
    completer->popup()->setCursor(Qt::ArrowCursor);
    setCompleter(completer);
    connect(lineEdit(), &QLineEdit::textEdited, this, &CComboCompletion::OnTextEdited);
    connect(completer, qOverload<const QString&>(&QCompleter::activated), this, [this] {
        TakeFirstMatch();
        emit SelectionConfirmed();
    });
}

int CComboCompletion::FindEntryStartingWith(const QString& text) const {
    for (int i = 0; i < count(); ++i) {
        if (itemText(i).startsWith(text, Qt::CaseInsensitive))
            return i;
    }
    return -1;
}

bool CComboCompletion::ListIsOpen() const {
    return completer()->popup()->isVisible();
}

void CComboCompletion::OnTextEdited(const QString& text) {
    if (text.isEmpty()) {
        completer()->popup()->hide();
        return;
    }
    if (FindEntryStartingWith(text) < 0) {
        completer()->popup()->hide();
        // Closing the list can put an entry into the field: the typed text stays.
        if (lineEdit()->text() != text)
            lineEdit()->setText(text);
        return;
    }
    // Opened after the current key has been handled, on the entries that match what is typed by then.
    QTimer::singleShot(0, this, [this] {
        const QString typed = lineEdit()->text();
        if (typed.isEmpty() || FindEntryStartingWith(typed) < 0)
            return;
        completer()->setCompletionPrefix(typed);
        completer()->complete();
    });
    emit SelectionChanged();
}

void CComboCompletion::TakeFirstMatch() {
    const int index = FindEntryStartingWith(lineEdit()->text());
    if (index >= 0)
        setCurrentIndex(index);
    emit SelectionChanged();
}

void CComboCompletion::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        completer()->popup()->hide();
        TakeFirstMatch();
        emit SelectionConfirmed();
        event->accept();
        return;
    }
    QComboBox::keyPressEvent(event);
}
