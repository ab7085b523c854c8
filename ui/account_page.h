#pragma once

#include "ui/page.h"

class CUserInfoPage;
class CLoginPage;
struct CSession;

// The account container: the first page of the main window. It shows the login page while nobody is logged
// in and the user information page after a login, and tells the main window of a login.
class CAccountPage : public CPage {
    Q_OBJECT
public:
    // session: the program's session, which the login fills and the user information page reads.
    CAccountPage(CSession& session, QWidget* mainWindow);
    ~CAccountPage() override;

    // The login page, made on first use.
    CLoginPage* GetLoginPage();
    CUserInfoPage* UserInfoPage() const { return m_userInfoPage; }

    // Back to the login page (after a password change).
    void ShowLoginPage();

signals:
    // A login succeeded, for the account userName.
    void LoggedIn(const QString& userName);

private:
    void OnLoginOk();

    CSession& m_session;
    CLoginPage* m_loginPage = nullptr;
    CUserInfoPage* m_userInfoPage = nullptr;
};
