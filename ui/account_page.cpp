#include "ui/account_page.h"

#include "core/ui_strings.h"
#include "ui/accessibility.h"
#include "ui/user_info_page.h"
#include "ui/user_login.h"

namespace {

// Both child pages are laid out for the full client size of the main window.
const QRect kChildPageArea(0, 0, 1200, 600);

} // namespace

// Designed for the main window's page area (1200 x 494 pixels), so placing it there scales nothing.
CAccountPage::CAccountPage(CSession& session, QWidget* mainWindow)
    : CPage(800, 304, mainWindow), m_session(session) {
    m_userInfoPage = new CUserInfoPage(m_session, this);
    GetLoginPage();
    // Either page holds the focus while its call to the server runs; a screen reader reads its name then.
    m_loginPage->setAccessibleName(AccessibleNameFromCaption(LookupText("logintitletip")));
    m_userInfoPage->setAccessibleName(AccessibleNameFromCaption(LookupText("homepage")));
    m_loginPage->Place(kChildPageArea);
    m_userInfoPage->Place(kChildPageArea);
    m_loginPage->show();
    m_userInfoPage->hide();
}

CAccountPage::~CAccountPage() {
    // The login page may still have a worker that reports here: it goes while this page is whole.
    delete m_loginPage;
    delete m_userInfoPage;
}

CLoginPage* CAccountPage::GetLoginPage() {
    if (!m_loginPage) {
        m_loginPage = new CLoginPage(m_session, this);
        connect(m_loginPage, &CLoginPage::LoginSucceeded, this, &CAccountPage::OnLoginOk);
    }
    return m_loginPage;
}

void CAccountPage::ShowLoginPage() {
    m_loginPage->show();
    m_userInfoPage->hide();
    FocusFirstControl(m_loginPage);
}

void CAccountPage::OnLoginOk() {
    emit LoggedIn(m_loginPage->AccountName());
    m_userInfoPage->show();
    m_loginPage->hide();
    // The login page's box had the focus; it is gone with the page.
    FocusFirstControl(m_userInfoPage);
    // The data comes later, from the server: the page keeps the focus while its button waits for it.
    m_userInfoPage->LoadAccountData();
}
