#pragma once

#include <QDialog>

class QLineEdit;

// The SD card location dialog: the user names the card's folder, typed or chosen. OK is taken only for the
// root of a removable medium or a folder configured as a card root; anything else shows "patherror" and
// keeps the dialog open. The caller reads the path after OK.
class CBremSelect : public QDialog {
    Q_OBJECT
public:
    explicit CBremSelect(QWidget* parent = nullptr);

    // The confirmed path, exactly as typed or chosen (not trimmed); empty until OK is pressed.
    QString ResultText() const { return m_result; }
    QLineEdit* PathEdit() const { return m_pathEdit; }

    // The folder choice, shared with the login page: a folder browser titled "Choose path:"; a chosen
    // folder's full path replaces the text of target, a cancel changes nothing.
    static void ChooseFolder(QLineEdit* target);
    // The same browser on its own: the chosen folder's full path, or empty when the user cancels.
    static QString BrowseForFolder(QWidget* parent);

    void accept() override;

private:
    QLineEdit* m_pathEdit = nullptr;
    QString m_result;
};
