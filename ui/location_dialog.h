#pragma once

#include "engine/card_finder.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;

// The SD card location dialog: the user names the card's folder, typed, chosen, or picked with one click from
// the removable cards found (the box is filled in when there is exactly one). The disk service is asked on a
// thread of its own, for the list and for mounting a picked card: it may be slow to answer, and the dialog
// never waits for it. OK is taken only for the root
// of a removable medium or a folder configured as a card root, which is then remembered as the last card;
// anything else shows "patherror" and keeps the dialog open. The caller reads the path after OK.
class CBremSelect : public QDialog {
    Q_OBJECT
public:
    explicit CBremSelect(QWidget* parent = nullptr);

    // The confirmed path, exactly as typed or chosen (not trimmed); empty until OK is pressed.
    QString ResultText() const { return m_result; }
    QLineEdit* PathEdit() const { return m_pathEdit; }
    // The cards found since the dialog opened (the list fills once the disk service has answered), one item
    // each, in the order of FindCardVolumes.
    QListWidget* CardList() const { return m_cardList; }

    // The folder choice, shared with the login page: a folder browser titled "Choose path:"; a chosen
    // folder's full path replaces the text of target, a cancel changes nothing.
    static void ChooseFolder(QLineEdit* target);
    // The same browser on its own, starting where the cards are mounted: the chosen folder's full path, or
    // empty when the user cancels.
    static QString BrowseForFolder(QWidget* parent);

    void accept() override;

private:
    void ShowCards(const QList<CCardVolume>& cards);
    void PickCard(QListWidgetItem* item);
    void ShowPicked(int row, const CCardVolume& volume);

    QList<CCardVolume> m_cards;
    QLabel* m_foundLabel = nullptr;
    QListWidget* m_cardList = nullptr;
    QLineEdit* m_pathEdit = nullptr;
    QString m_result;
};
