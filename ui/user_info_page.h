#pragma once

#include "server/account_calls.h"
#include "ui/page.h"
#include "ui/page_worker.h"

class QLineEdit;
class QPushButton;
struct CSession;

// The user information page inside the account container: shows the account's user name, phone, e-mail and
// address, read-only (view mode), and lets the member change them (edit mode, after the first press of the
// modify button). The stored data is loaded after each login; an accepted change shows in the boxes only,
// so the next showing shows the stored data again. It works for the session it is handed. Its server calls
// run on its worker; while one runs the modify and clear buttons wait with it, and hiding the page drops it.
class CUserInfoPage : public CPage {
    Q_OBJECT
public:
    CUserInfoPage(CSession& session, QWidget* parent);

    // Loads the logged-in account's data into the stored record (after a login) and shows it once it is
    // there. A load that the page dropped is asked for again when the page shows again.
    void LoadAccountData();
    const CAccountData& StoredData() const { return m_data; }
    // Whether a call of the page is under way.
    bool IsWaiting() const { return m_worker.IsCallWaiting(); }

    // The modify button, and Enter in one of the four boxes: the first press opens the boxes for editing,
    // the next checks the values and sends them.
    void Modify();
    bool IsEditing() const;

    QLineEdit* UserNameEdit() const { return m_userName; }
    QLineEdit* PhoneEdit() const { return m_phone; }
    QLineEdit* EmailEdit() const { return m_email; }
    QLineEdit* AddressEdit() const { return m_address; }
    QPushButton* ModifyButton() const { return m_modifyButton; }
    QPushButton* ClearButton() const { return m_clearButton; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // What the change of the contact data got: the change's result and what the account page then held.
    struct SendOutcome {
        CCallResult sent;
        CCallResult read;
        CAccountData onPage;
    };

    void StartLoad();
    void ShowWaiting(bool waiting);
    void ShowStoredData();
    void SetEditing(bool editing);
    // The message key of the first value the server must not be sent, or empty.
    QString FirstRefusedValue(const CAccountData& values) const;
    void Send(const CAccountData& values);
    void ShowSendOutcome(const CAccountData& values, const SendOutcome& outcome);
    void ClearEdits();
    void Tell(const QString& text);

    CSession& m_session;
    CAccountData m_data;
    bool m_loadWanted = false; // a load was asked for and has not reached the page
    QLineEdit* m_userName = nullptr;
    QLineEdit* m_phone = nullptr;
    QLineEdit* m_email = nullptr;
    QLineEdit* m_address = nullptr;
    QPushButton* m_modifyButton = nullptr;
    QPushButton* m_clearButton = nullptr;
    CPageWorker m_worker;
};
