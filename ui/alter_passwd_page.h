#pragma once

#include "ui/page.h"
#include "ui/page_worker.h"

class CComboCompletion;
struct CCallResult;
class QLineEdit;
class QPushButton;
struct CSession;

// The change-password page. A member changes the own password and is then sent back to the login page; a
// dealer account instead resets the password of the owner of a chosen scanner, and the page shows the
// password the server gives that owner. Reachable after a login; it works for the session it is handed. Its
// server calls run on its worker; the save button waits with them, and hiding the page drops the call.
class CPasswordPage : public CPage {
    Q_OBJECT
public:
    CPasswordPage(CSession& session, QWidget* mainWindow);

    // The save button, and Enter in one of the three password boxes.
    void ChangePassword();
    // Whether a call of the page is under way.
    bool IsWaiting() const { return m_worker.IsCallWaiting(); }

    CComboCompletion* SerialNumberBox() const { return m_serialNumbers; }
    QLineEdit* OldPasswordEdit() const { return m_oldPassword; }
    QLineEdit* NewPasswordEdit() const { return m_newPassword; }
    QLineEdit* ConfirmEdit() const { return m_confirm; }
    QPushButton* SaveButton() const { return m_saveButton; }

signals:
    // A member's own password changed: the old one no longer opens the account, and the member logs in anew.
    void LoginAgainRequested();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void FollowTheAccount();
    void FillSerialNumbers();
    void SetUpForDealer(bool dealer);
    void ResetForDealer(const QString& serialNumber);
    void ChangeOwnPassword(const QString& oldPassword, const QString& newPassword);
    void ShowDealerResetResult(const CCallResult& result);
    void ShowOwnPasswordResult(const CCallResult& result);
    void Tell(const char* key);

    CSession& m_session;
    CComboCompletion* m_serialNumbers = nullptr;
    QLineEdit* m_oldPassword = nullptr;
    QLineEdit* m_newPassword = nullptr;
    QLineEdit* m_confirm = nullptr;
    QPushButton* m_saveButton = nullptr;
    bool m_dealerSetUp = false;
    CPageWorker m_worker;
};
