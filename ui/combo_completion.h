#pragma once

#include <QComboBox>

// A combo box with an edit field that opens its list on the matching entries while the user types (entries
// that begin with the typed text, in any letter case). Typing something that no entry begins with closes the
// list and keeps the typed text. Enter takes the first matching entry.
class CComboCompletion : public QComboBox {
    Q_OBJECT
public:
    explicit CComboCompletion(QWidget* parent = nullptr);

    // The first entry that begins with text, or -1.
    int FindEntryStartingWith(const QString& text) const;
    bool ListIsOpen() const;

signals:
    // What the box tells its page, as a plain combo box would.
    void SelectionChanged();
    void SelectionConfirmed();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void OnTextEdited(const QString& text);
    void TakeFirstMatch();
};
