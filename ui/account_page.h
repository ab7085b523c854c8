#pragma once

#include "ui/messages.h"
#include "ui/page.h"

class CUserInfo;
class CUserLogin;

// The account container: the first page of the main window. It shows the login page while nobody is logged
// in and the user information page after a login, and passes a login on to the main window.
class CLumoPageindex : public CPage, public CMessageTarget {
    Q_OBJECT
public:
    // mainWindow receives MM_LOGGED_IN.
    explicit CLumoPageindex(QWidget* mainWindow);
    ~CLumoPageindex() override;

    // The login page, made on first use.
    CUserLogin* GetLoginPage();
    CUserInfo* UserInfoPage() const { return m_userInfoPage; }

    void HandleMessage(int message, const QString& text) override;

private:
    void OnLoginOk();

    QWidget* m_mainWindow;
    CUserLogin* m_loginPage = nullptr;
    CUserInfo* m_userInfoPage = nullptr;
};
