#include <QApplication>
#include <QToolTip>

#include "gui_test_support.h"
#include "support/server_fixture.h"
#include "support/test_support.h"

#include "core/build_info.h"
#include "core/globals.h"
#include "core/session.h"
#include "core/startup.h"
#include "core/ui_strings.h"
#include "install/folder_operations.h"
#include "ui/account_page.h"
#include "ui/expert_page.h"
#include "ui/lumo_button.h"
#include "ui/main_window.h"
#include "ui/user_info_page.h"
#include "ui/user_login.h"

#include <QLineEdit>
#include <QPushButton>

namespace {

// Adds u1 to the small catalogue and keeps its accounts, so a case can also log in as "owner" and
// tell the two users apart.
CCatalogueFixture CatalogueWithU1() {
    CCatalogueFixture catalogue = CCatalogueFixture::Small();
    FixtureAccount u1;
    u1.name = "u1";
    u1.password = "pw-u1";
    u1.memberId = 21;
    u1.serialNumbers = {"A1"};
    catalogue.accounts.push_back(u1);
    return catalogue;
}

} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT

private:
    CSession m_session;
    CMainWindow* m_window = nullptr;

    CLoginPage* LoginPage() const { return m_window->AccountPage()->GetLoginPage(); }
    CUserInfoPage* UserInfoPage() const { return m_window->AccountPage()->UserInfoPage(); }
    void Click(int buttonId) { QTest::mouseClick(m_window->NavigationButton(buttonId), Qt::LeftButton); }

    void LogInThroughThePage(const QString& name, const QString& password) {
        LoginPage()->NameEdit()->setText(name);
        LoginPage()->PasswordEdit()->setText(password);
        QTest::mouseClick(LoginPage()->LoginButton(), Qt::LeftButton);
        QTRY_VERIFY(!LoginPage()->IsLoginRunning());
        // The account data follows from the server.
        QTRY_VERIFY(!UserInfoPage()->IsWaiting());
    }

private slots:
    // Titles and questions are compared as literal text, so the strings must be loaded before
    // init() builds the first window. If loading fails, Qt Test runs no case.
    void initTestCase() { QVERIFY(LoadStringTable(BuiltinStringsResource())); }

    void init() {
        m_session = CSession();
        m_window = new CMainWindow(m_session);
        m_window->show();
    }

    void cleanup() {
        // The window goes first and the flag is cleared afterwards, so a stop requested by a quit
        // still holds while the window is being destroyed.
        delete m_window;
        m_window = nullptr;
        // The quit stops every task of the process; the next case starts without one.
        g_stopRequested = 0;
    }

    void opensWithItsLayout() {
        QCOMPARE(m_window->size(), QSize(1200, 600));
        // The navigation buttons are scaled from the window's design to its client area.
        QCOMPARE(m_window->NavigationButton(CMainWindow::kHomeButton)->geometry(), QRect(8, 0, 129, 104));
        QCOMPARE(m_window->AccountPage()->geometry(), QRect(0, 106, 1200, 494));
        QCOMPARE(m_window->PageOnDisplay(), CMainWindow::kAccountPage);
        QVERIFY(LoginPage()->isVisible());
        QVERIFY(!UserInfoPage()->isVisible());
        QCOMPARE(m_session.region, 2);
    }

    // The band tells the program's version where the user rests the mouse on it; the pages below tell none.
    void bandTellsTheVersion() {
        // At y = 20 the point lies above the page area, which starts at y = 106; the second point,
        // at y = 400, lies inside it.
        const QPoint onBand(600, 20);
        QHelpEvent overBand(QEvent::ToolTip, onBand, m_window->mapToGlobal(onBand));
        QApplication::sendEvent(m_window, &overBand);
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), QStringLiteral("Zelka Update Utility ") + QLatin1String(kProgramVersion));
        const QPoint onPage(600, 400);
        QHelpEvent overPage(QEvent::ToolTip, onPage, m_window->mapToGlobal(onPage));
        // This event also goes to the window, not to the page, so the window itself has to tell
        // the two positions apart.
        QApplication::sendEvent(m_window, &overPage);
        // Qt hides a tooltip after a short delay, hence the wait instead of a single check.
        QTRY_VERIFY(!QToolTip::isVisible());
    }

    void captionAndPagesFollowTheLogin() {
        CServerFixture server(CatalogueWithU1());
        QVERIFY(server.Started());
        QCOMPARE(m_window->windowTitle(), QStringLiteral("Zelka Update Utility-Not logged in"));

        LogInThroughThePage(QStringLiteral("u1"), QStringLiteral("pw-u1"));
        QCOMPARE(m_window->windowTitle(), QStringLiteral("Zelka Update Utility-u1"));
        QVERIFY(m_window->IsLoggedIn());
        QVERIFY(UserInfoPage()->isVisible());
        QVERIFY(!LoginPage()->isVisible());
        QCOMPARE(UserInfoPage()->UserNameEdit()->text(), QStringLiteral("u1"));
        for (int id :
             {CMainWindow::kExpertButton, CMainWindow::kPasswordButton, CMainWindow::kVersionsButton}) {
            QVERIFY(m_window->NavigationButton(id)->isEnabled());
            QCOMPARE(m_window->NavigationButton(id)->TextColour(), QColor(Qt::white));
        }
        // The language list of the account's serial number came with the login.
        QCOMPARE(m_session.languages.size(), 2);
    }

    void navigationNeedsALogin() {
        for (int id : {CMainWindow::kExpertButton, CMainWindow::kPasswordButton, CMainWindow::kVersionsButton,
                       CMainWindow::kHomeButton}) {
            Click(id);
            QCOMPARE(m_window->PageOnDisplay(), CMainWindow::kAccountPage);
            QCOMPARE(m_window->CurrentPageCode(), int(CMainWindow::HomeCode));
        }
        QVERIFY(m_window->AccountPage()->isVisible());
    }

    void navigationAfterALoginAndWhileBusy() {
        // Without a card the pages ask for one; the question is cancelled.
        CLocationAnswerer cancel;
        m_window->OnLoggedIn(QStringLiteral("u1"));
        Click(CMainWindow::kExpertButton);
        QCOMPARE(m_window->PageOnDisplay(), CMainWindow::kExpertPage);
        QCOMPARE(m_window->CurrentPageCode(), int(CMainWindow::ExpertCode));
        QVERIFY(m_window->Page(CMainWindow::kExpertPage)->isVisible());
        QVERIFY(!m_window->AccountPage()->isVisible());

        m_window->OnPageBusy(true);
        QVERIFY(!m_window->IsNavigationAllowed());
        for (int id :
             {CMainWindow::kHomeButton, CMainWindow::kPasswordButton, CMainWindow::kVersionsButton}) {
            Click(id);
            QCOMPARE(m_window->PageOnDisplay(), CMainWindow::kExpertPage);
        }

        m_window->OnPageBusy(false);
        Click(CMainWindow::kVersionsButton);
        QCOMPARE(m_window->PageOnDisplay(), CMainWindow::kVersionsPage);
        QCOMPARE(m_window->CurrentPageCode(), int(CMainWindow::VersionsCode));
        QVERIFY(m_window->NavigationButton(CMainWindow::kVersionsButton)->State());
        QVERIFY(!m_window->NavigationButton(CMainWindow::kExpertButton)->State());
        Click(CMainWindow::kHomeButton);
        QCOMPARE(m_window->PageOnDisplay(), CMainWindow::kAccountPage);
        QCOMPARE(m_window->CurrentPageCode(), int(CMainWindow::HomeCode));
    }

    void showLoginReturnsToTheLoginPage() {
        CServerFixture server(CatalogueWithU1());
        QVERIFY(server.Started());
        LogInThroughThePage(QStringLiteral("u1"), QStringLiteral("pw-u1"));
        Click(CMainWindow::kPasswordButton);
        QCOMPARE(m_window->PageOnDisplay(), CMainWindow::kPasswordPage);

        // What the change-password page sends after a password change.
        m_window->Page(CMainWindow::kPasswordPage)->hide();
        m_window->OnLoginAgain();
        QCOMPARE(m_window->PageOnDisplay(), CMainWindow::kAccountPage);
        QCOMPARE(m_window->CurrentPageCode(), int(CMainWindow::HomeCode));
        QVERIFY(LoginPage()->isVisible());
        QVERIFY(!UserInfoPage()->isVisible());
        QCOMPARE(LoginPage()->PasswordEdit()->text(), QString());
        QCOMPARE(LoginPage()->NameEdit()->text(), QStringLiteral("u1"));
        QVERIFY(!m_window->IsLoggedIn());
        QVERIFY(!m_window->NavigationButton(CMainWindow::kPasswordButton)->isEnabled());
        QVERIFY(!m_window->NavigationButton(CMainWindow::kExpertButton)->isEnabled());
        QCOMPARE(m_window->windowTitle(), QStringLiteral("Zelka Update Utility-u1"));
        // Without a login the remaining button leads nowhere.
        Click(CMainWindow::kVersionsButton);
        QCOMPARE(m_window->PageOnDisplay(), CMainWindow::kAccountPage);

        // The next login shows the user information page again, with data loaded anew.
        LogInThroughThePage(QStringLiteral("owner"), QStringLiteral("owner-pw1"));
        QVERIFY(UserInfoPage()->isVisible());
        QCOMPARE(UserInfoPage()->UserNameEdit()->text(), QStringLiteral("owner"));
        QCOMPARE(m_window->windowTitle(), QStringLiteral("Zelka Update Utility-owner"));
    }

    void quitAnsweredNoChangesNothing() {
        CLocationAnswerer cancel;
        m_window->OnLoggedIn(QStringLiteral("u1"));
        Click(CMainWindow::kExpertButton);
        m_window->OnPageBusy(true);
        CMessageBoxAnswerer answerer(QMessageBox::No);

        Click(CMainWindow::kQuitButton);
        m_window->close();
        QTest::keyClick(m_window, Qt::Key_Escape);
        QCOMPARE(answerer.texts, QStringList(3, QStringLiteral("Do you want to quit?")));
        QVERIFY(m_window->isVisible());
        QCOMPARE(g_stopRequested.load(), 0);
        QVERIFY(!m_window->IsNavigationAllowed());
        QCOMPARE(m_window->PageOnDisplay(), CMainWindow::kExpertPage);
    }

    void escapeOnTheLoginPageClosesNothing() {
        // Yes is the answer that would close the window, so a question asked by mistake could not
        // go unnoticed.
        CMessageBoxAnswerer answerer(QMessageBox::Yes);
        QTest::keyClick(LoginPage()->PasswordEdit(), Qt::Key_Escape);
        QCoreApplication::processEvents();
        QCOMPARE(answerer.texts, QStringList());
        QVERIFY(m_window->isVisible());
        QVERIFY(LoginPage()->isVisible());
    }

    void quitAnsweredYesStopsTheRunningTask() {
        // The expert page's first refresh hangs on the server, so its task is running when the user quits.
        CServerFixture server;
        QVERIFY(server.Started());
        server.Server().InjectFault("/autodown/getfile4member", StandInFault::Stall());
        SetFreeSpaceQueryForTesting([](const QString&) { return uint64_t(1) << 40; });
        m_session.cardRoot = TestRootFolder();
        m_window->OnLoggedIn(QStringLiteral("u1"));
        Click(CMainWindow::kExpertButton);
        QTRY_VERIFY(!m_window->IsNavigationAllowed());
        CMessageBoxAnswerer answerer(QMessageBox::Yes);

        Click(CMainWindow::kQuitButton);
        QCOMPARE(answerer.texts, QStringList{QStringLiteral("Do you want to quit?")});
        QVERIFY(!m_window->isVisible());
        QCOMPARE(m_window->result(), int(QDialog::Rejected));
        QCOMPARE(g_stopRequested.load(), 1);
        QVERIFY(m_window->IsNavigationAllowed());
        // Ends the hanging request, so that the window's end need not wait for it.
        server.Stop();
        SetFreeSpaceQueryForTesting(nullptr);
    }

    void pagesAreKeptOncePerId() {
        CMessageBoxAnswerer answerer;
        QWidget* accountPage = m_window->Page(CMainWindow::kAccountPage);
        QWidget other(m_window);
        m_window->AddPage(CMainWindow::kAccountPage, &other);
        QCOMPARE(answerer.texts, QStringList{QStringLiteral("Existing page")});
        QCOMPARE(m_window->Page(CMainWindow::kAccountPage), accountPage);

        m_window->ShowPage(4711);
        for (int id : {CMainWindow::kAccountPage, CMainWindow::kExpertPage, CMainWindow::kPasswordPage,
                       CMainWindow::kVersionsPage})
            QVERIFY(!m_window->Page(id)->isVisible());
    }
};

// The class with Q_OBJECT is defined in a source file, so its moc output has to be included after
// it.
ZELKA_GUI_TEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
