#include <QApplication>

#include "gui_test_support.h"
#include "support/server_fixture.h"
#include "support/test_support.h"

#include "core/globals.h"
#include "core/settings.h"
#include "core/startup.h"
#include "core/ui_strings.h"
#include "install/folder_operations.h"
#include "server/http_transport.h"
#include "server/web_session.h"
#include "ui/account_page.h"
#include "ui/alter_passwd_page.h"
#include "ui/combo_completion.h"
#include "ui/expert_page.h"
#include "ui/lumo_button.h"
#include "ui/main_window.h"
#include "ui/user_info_page.h"
#include "ui/user_login.h"

#include <QLineEdit>
#include <QPushButton>

#include <memory>

namespace {

// The server calls a page makes while the user looks at it.
enum class PageCall {
    LanguageList, // the expert page, another serial number chosen
    AccountData,  // the user information page, loaded after the login
    ContactData,  // the user information page, a change sent
    AccountPage,  // the user information page, the account page read after the change
    OwnPassword,  // the change-password page, a member
    DealerReset,  // the change-password page, a dealer resetting an owner's password
};

uint64_t PlentyOfRoom(const QString&) {
    return uint64_t(1) << 40;
}

} // namespace

// A server that takes a page's call and never answers it: the window goes on painting and taking the user's
// clicks meanwhile, another page can be shown (which abandons the wait) and the program quits at once.
class TestUnansweredCalls : public QObject {
    Q_OBJECT

private:
    CSession m_session;
    std::unique_ptr<CServerFixture> m_server;
    CMainWindow* m_window = nullptr;

    void Click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
    void Navigate(int buttonId) { Click(m_window->NavigationButton(buttonId)); }
    CUserInfoPage* InfoPage() const { return m_window->AccountPage()->UserInfoPage(); }

    void LogIn(const QString& name, const QString& password) {
        CLoginPage* login = m_window->AccountPage()->GetLoginPage();
        login->NameEdit()->setText(name);
        login->PasswordEdit()->setText(password);
        Click(login->LoginButton());
        QTRY_VERIFY(m_window->IsLoggedIn());
    }

    // Starts the call the row is about, with the server silent on its path; gives the control of the action,
    // which the page disables while it waits, and the navigation button of another page.
    void StartCall(PageCall call, const std::string& path, QWidget*& action, int& otherPage) {
        CStandInServer& server = m_server->Server();
        otherPage = CMainWindow::kPasswordButton;
        if (call == PageCall::AccountData) {
            // The login itself is answered; the account data read that follows it, the same call, is not.
            server.SetRequestHook([&server](const StandInRequest& request) {
                if (request.path == "/autodown/listlang")
                    server.InjectFault("/autodown/login", StandInFault::Silent());
            });
        }
        const bool dealer = call == PageCall::LanguageList || call == PageCall::DealerReset;
        LogIn(dealer ? QStringLiteral("mechanic") : QStringLiteral("owner"),
              dealer ? QStringLiteral("wrench-1") : QStringLiteral("owner-pw1"));
        if (call == PageCall::AccountData) {
            action = InfoPage()->ModifyButton();
            return;
        }
        QTRY_VERIFY(InfoPage()->ModifyButton()->isEnabled());

        if (call == PageCall::LanguageList) {
            otherPage = CMainWindow::kHomeButton;
            Navigate(CMainWindow::kExpertButton);
            auto* page = qobject_cast<CExpertPage*>(m_window->Page(CMainWindow::kExpertPage));
            QTRY_VERIFY(page->SerialNumberBox()->isEnabled() && !page->IsWorkerRunning());
            server.InjectFault(path, StandInFault::Silent());
            page->SerialNumberBox()->setCurrentIndex(1);
            emit page->SerialNumberBox()->activated(1);
            action = page->SerialNumberBox();
            return;
        }
        if (call == PageCall::ContactData || call == PageCall::AccountPage) {
            server.InjectFault(path, StandInFault::Silent());
            Click(InfoPage()->ModifyButton());
            InfoPage()->UserNameEdit()->setText(QStringLiteral("owner-two"));
            Click(InfoPage()->ModifyButton());
            action = InfoPage()->ModifyButton();
            return;
        }
        otherPage = CMainWindow::kHomeButton;
        Navigate(CMainWindow::kPasswordButton);
        auto* page = qobject_cast<CPasswordPage*>(m_window->Page(CMainWindow::kPasswordPage));
        page->OldPasswordEdit()->setText(m_session.password);
        if (call == PageCall::OwnPassword) {
            page->NewPasswordEdit()->setText(QStringLiteral("owner-pw2"));
            page->ConfirmEdit()->setText(QStringLiteral("owner-pw2"));
        }
        server.InjectFault(path, StandInFault::Silent());
        Click(page->SaveButton());
        action = page->SaveButton();
    }

private slots:
    void initTestCase() {
        QVERIFY(LoadStringTable(BuiltinStringsResource()));
        g_uiLang = QStringLiteral("en");
        SetFreeSpaceQueryForTesting(&PlentyOfRoom);
    }

    void init() {
        // Nothing but the quit or a page change can end a call: the stall limit is an hour away.
        SetTransportLimits({30, 100, 3600});
        m_server = std::make_unique<CServerFixture>();
        QVERIFY(m_server->Started());
        m_session = SessionWithEmptyCard();
        const QString settings = TestRootFolder() + QStringLiteral("/program/option.ini");
        WriteTestFile(settings, "[SERVER]\nhttp=" + m_server->BaseUrl().toUtf8() +
                                    "\n[CARD]\nextraRoots=" + m_session.cardRoot.toUtf8() + "\n");
        SetSettingsFilePathForTesting(settings);
        m_session.web = MakeWebSession();
        m_window = new CMainWindow(m_session);
        m_window->show();
    }

    void cleanup() {
        delete m_window;
        m_window = nullptr;
        m_server.reset();
        SetTransportLimits(TransportLimits());
        // The quit stops every task of the process; the next case starts without one.
        g_stopRequested = 0;
    }

    void theWindowGoesOnWhileACallWaits_data() {
        QTest::addColumn<int>("call");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("requests"); // of the path, once the call waits
        QTest::newRow("language list")
            << int(PageCall::LanguageList) << QStringLiteral("/autodown/listlang") << 2;
        QTest::newRow("account data") << int(PageCall::AccountData) << QStringLiteral("/autodown/login") << 2;
        QTest::newRow("contact data")
            << int(PageCall::ContactData) << QStringLiteral("/autodown/updateuser") << 1;
        QTest::newRow("account page") << int(PageCall::AccountPage) << QStringLiteral("/en/user") << 1;
        QTest::newRow("own password")
            << int(PageCall::OwnPassword) << QStringLiteral("/autodown/resetPassword") << 1;
        QTest::newRow("dealer reset")
            << int(PageCall::DealerReset) << QStringLiteral("/autodown/resetPasswordbytrader") << 1;
    }
    void theWindowGoesOnWhileACallWaits() {
        QFETCH(int, call);
        QFETCH(QString, path);
        QFETCH(int, requests);
        CMessageBoxAnswerer answerer(QMessageBox::Yes);
        QWidget* action = nullptr;
        int otherPage = 0;
        StartCall(PageCall(call), path.toStdString(), action, otherPage);
        QVERIFY(action);
        QTRY_COMPARE(m_server->Queries(path.toUtf8().constData()).size(), requests);
        QVERIFY(!action->isEnabled());

        Navigate(otherPage);
        QVERIFY(!action->isVisible());
        // The page that moved on waits no more.
        QTRY_VERIFY(action->isEnabled());

        m_window->RequestClose();
        QVERIFY(!m_window->isVisible());
        // The window goes as it does when the program ends: its pages wait for their workers.
        delete m_window;
        m_window = nullptr;
        // The call that was dropped told the user nothing.
        QCOMPARE(answerer.texts, QStringList{LookupText("douquit")});
    }
};

ZELKA_GUI_TEST_MAIN(TestUnansweredCalls)
#include "test_unanswered_calls.moc"
