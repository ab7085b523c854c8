#include "ui/account_page.h"

#include "ui/user_info_page.h"
#include "ui/user_login.h"

namespace {

// Both child pages are laid out for the full client size of the main window.
const QRect kChildPageArea(0, 0, 1200, 600);

} // namespace

// Designed for the main window's page area (1200 x 494 pixels), so placing it there scales nothing.
CLumoPageindex::CLumoPageindex(QWidget* mainWindow) : CPage(800, 304, mainWindow), m_mainWindow(mainWindow) {
    if (!m_userInfoPage)
        m_userInfoPage = new CUserInfo(this);
    GetLoginPage();
    m_loginPage->Place(kChildPageArea);
    m_userInfoPage->Place(kChildPageArea);
    m_loginPage->show();
    m_userInfoPage->hide();
}

CLumoPageindex::~CLumoPageindex() {
    // The login page may still have a worker that reports here: it goes while this page is whole.
    delete m_loginPage;
    delete m_userInfoPage;
}

CUserLogin* CLumoPageindex::GetLoginPage() {
    if (!m_loginPage)
        m_loginPage = new CUserLogin(this);
    return m_loginPage;
}

void CLumoPageindex::HandleMessage(int message, const QString&) {
    switch (message) {
    case MM_SHOW_LOGIN:
        m_loginPage->show();
        m_userInfoPage->hide();
        break;
    case PM_LOGIN_OK:
        OnLoginOk();
        break;
    default:
        break;
    }
}

void CLumoPageindex::OnLoginOk() {
    SendWindowMessage(m_mainWindow, MM_LOGGED_IN, m_loginPage->AccountName());
    m_userInfoPage->LoadAccountData();
    m_userInfoPage->show();
    m_loginPage->hide();
}
