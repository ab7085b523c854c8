#pragma once

#include "engine/card_finder.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;

// The SD card location dialog: the user names the card's folder, typed, chosen, or picked with one click from
// the removable cards found (the box is filled in when there is exactly one). The disk service is asked on a
// thread of its own, for the list and for mounting a picked card: it may be slow to answer, and the dialog
// never waits for it, nor does its folder browser (which starts where the listed cards are mounted). OK is
// taken only for the root of a removable medium or a folder configured as a card root, which is then
// remembered as the last card; anything else shows "patherror" and keeps the dialog open. The caller reads
// the path after OK.
class CCardLocationDialog : public QDialog {
    Q_OBJECT
public:
    explicit CCardLocationDialog(QWidget* parent = nullptr);

    // The confirmed path, exactly as typed or chosen (not trimmed); empty until OK is pressed.
    QString ResultText() const { return m_result; }
    QLineEdit* PathEdit() const { return m_pathEdit; }
    // The cards found since the dialog opened (the list fills once the disk service has answered), one item
    // each, in the order of FindCardVolumes.
    QListWidget* CardList() const { return m_cardList; }

    // The folder choice, shared with the login page: a folder browser titled "Choose path:"; a chosen
    // folder's full path replaces the text of target, a cancel changes nothing.
    // It starts where cards (those the caller has found; none: the desktop's media folder) are mounted.
    static void ChooseFolder(QLineEdit* target, const QList<CCardVolume>& cards = {});
    // The same browser on its own: the chosen folder's full path, or empty when the user cancels.
    static QString BrowseForFolder(QWidget* parent, const QList<CCardVolume>& cards = {});

    // Takes a listed card at once; any other folder once the disk service has said it is a card root (OK is
    // disabled while it is asked).
    void accept() override;
    bool CheckingPath() const;

private:
    void ShowCards(const QList<CCardVolume>& cards);
    void PickCard(QListWidgetItem* item);
    void ShowPicked(int row, const CCardVolume& volume);
    void TakeResult();

    QList<CCardVolume> m_cards;
    QLabel* m_foundLabel = nullptr;
    QListWidget* m_cardList = nullptr;
    QLineEdit* m_pathEdit = nullptr;
    QPushButton* m_okButton = nullptr;
    QString m_result;
};
