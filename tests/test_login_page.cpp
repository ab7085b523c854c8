#include <QApplication>

#include "gui_test_support.h"
#include "support/server_fixture.h"
#include "support/test_support.h"

#include "core/globals.h"
#include "core/session.h"
#include "core/settings.h"
#include "core/startup.h"
#include "core/ui_strings.h"
#include "server/http_transport.h"
#include "ui/page.h"
#include "ui/user_login.h"

#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>

// Stands in for the account container: a page that records what the login page tells it.
class CRecordingContainer : public CPage {
public:
    CRecordingContainer() : CPage(800, 369, nullptr) {}
    void Listen(CLoginPage* page) {
        connect(page, &CLoginPage::LoginSucceeded, this,
                [this] { messages << QStringLiteral("LoginSucceeded"); });
        connect(page, &CLoginPage::LoginFailed, this, [this] { messages << QStringLiteral("LoginFailed"); });
    }
    QStringList messages;
};

const QStringList kSucceeded{QStringLiteral("LoginSucceeded")};
const QStringList kFailed{QStringLiteral("LoginFailed")};

class TestLoginPage : public QObject {
    Q_OBJECT

private:
    CSession m_session;
    CRecordingContainer* m_container = nullptr;
    CLoginPage* m_page = nullptr;
    QString m_settingsPath;

    void MakePage() {
        delete m_container;
        m_container = new CRecordingContainer;
        m_page = new CLoginPage(m_session, m_container);
        m_container->Listen(m_page);
        m_container->show();
        m_container->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_container));
    }
    void Fill(const QString& name, const QString& password, bool remember) {
        m_page->NameEdit()->setText(name);
        m_page->PasswordEdit()->setText(password);
        m_page->RememberBox()->setChecked(remember);
    }
    void WaitForTheLogin() { QTRY_VERIFY(!m_page->IsLoginRunning()); }
    QByteArray SettingsText() const { return ReadTestFile(m_settingsPath); }

private slots:
    void initTestCase() {
        QVERIFY(LoadStringTable(BuiltinStringsResource()));
        m_settingsPath = TestRootFolder() + QStringLiteral("/program/option.ini");
    }

    void init() {
        // Without this a login remembered by one test would fill the boxes of the next.
        QFile::remove(m_settingsPath);
        m_session = CSession();
    }

    void cleanup() {
        SetTransportLimits(TransportLimits());
        delete m_container;
        m_container = nullptr;
        m_page = nullptr;
    }

    void startsWithTheCardChoiceTickedAndHidden() {
        MakePage();
        QVERIFY(m_page->ManualCardBox()->isChecked());
        // isHidden() tells whether the widget itself was hidden, not whether it happens to be off
        // screen because of its parent.
        QVERIFY(m_page->ManualCardBox()->isHidden());
        QVERIFY(m_page->CardFolderEdit()->isHidden());
        QVERIFY(m_page->ChooseButton()->isHidden());
        QVERIFY(!m_page->RememberBox()->isChecked());
        QCOMPARE(m_page->NameEdit()->text(), QString());
    }

    void enterInThePasswordBoxLogsInAndEscapeDoesNothing() {
        CServerFixture server;
        QVERIFY(server.Started());
        MakePage();
        Fill(QStringLiteral("owner"), QStringLiteral("owner-pw1"), false);
        m_page->PasswordEdit()->setFocus();

        // Escape goes first, while nothing has been sent yet, so the empty request list proves
        // that it neither closes the page nor starts a login.
        QTest::keyClick(m_page->PasswordEdit(), Qt::Key_Escape);
        QVERIFY(m_page->isVisible());
        QVERIFY(!m_page->IsLoginRunning());
        QCOMPARE(server.Queries("/autodown/login"), QStringList());

        QTest::keyClick(m_page->PasswordEdit(), Qt::Key_Return);
        WaitForTheLogin();
        // The hyphen of the password is escaped in the request, while the session keeps the
        // password as typed.
        QCOMPARE(server.Queries("/autodown/login"),
                 QStringList{QStringLiteral("memberAccount=owner&password=owner%2Dpw1")});
        QCOMPARE(m_container->messages, kSucceeded);
        QCOMPARE(m_session.userName, QStringLiteral("owner"));
        QCOMPARE(m_session.password, QStringLiteral("owner-pw1"));
        QCOMPARE(m_page->AccountName(), QStringLiteral("owner"));
        // The language list of the account's serial number follows the login.
        QCOMPARE(server.Queries("/autodown/listlang").size(), 1);
        QVERIFY(m_page->LoginButton()->isEnabled());
    }

    // The button is used with the mouse in the other tests; with the focus on it, the Return key
    // must not start a login.
    void enterOnTheLoginButtonDoesNothing() {
        CServerFixture server;
        QVERIFY(server.Started());
        MakePage();
        Fill(QStringLiteral("owner"), QStringLiteral("owner-pw1"), false);
        m_page->LoginButton()->setFocus();
        QTest::keyClick(m_page->LoginButton(), Qt::Key_Return);
        QVERIFY(!m_page->IsLoginRunning());
        QCOMPARE(server.Queries("/autodown/login"), QStringList());
    }

    void twoQuickClicksStartOneLogin() {
        CServerFixture server;
        QVERIFY(server.Started());
        MakePage();
        Fill(QStringLiteral("owner"), QStringLiteral("owner-pw1"), false);
        QTest::mouseClick(m_page->LoginButton(), Qt::LeftButton);
        // The button is disabled within the click itself, before any answer can arrive, so the
        // second click meets a disabled button.
        QVERIFY(!m_page->LoginButton()->isEnabled());
        QTest::mouseClick(m_page->LoginButton(), Qt::LeftButton);
        // This call goes past the button, so the page itself has to refuse a second login while
        // one is running.
        m_page->StartLogin();
        WaitForTheLogin();
        QCOMPARE(server.Queries("/autodown/login").size(), 1);
        QCOMPARE(m_container->messages, kSucceeded);
    }

    void emptyAccountNameAsksForIt() {
        CServerFixture server;
        QVERIFY(server.Started());
        const QByteArray settingsBefore = SettingsText();
        MakePage();
        // The box is ticked on purpose: a login stopped for want of a name must not write the
        // settings either.
        Fill(QString(), QStringLiteral("secret"), true);
        CMessageBoxAnswerer answerer;
        QTest::mouseClick(m_page->LoginButton(), Qt::LeftButton);
        WaitForTheLogin();
        QCOMPARE(answerer.texts, QStringList{QStringLiteral("Please enter your username.")});
        QCOMPARE(m_container->messages, kFailed);
        // The whole log is checked, not just the login path, as the name has to be refused before
        // any request is sent.
        QVERIFY(server.Server().RequestLog().empty());
        QCOMPARE(SettingsText(), settingsBefore);
        QVERIFY(m_page->LoginButton()->isEnabled());
    }

    void everyFailureHasItsMessage_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("fault"); // 0 for none, -1 for a stopped server
        QTest::addColumn<QString>("message");
        const QString noService =
            QStringLiteral("Server connection failed. Please make sure your computer has "
                           "been connected to the Internet and check network settings.");
        QTest::newRow("wrong password")
            << QStringLiteral("nope") << 0 << QStringLiteral("User name or password error");
        QTest::newRow("4000") << QStringLiteral("owner-pw1") << 4000
                              << QStringLiteral("User name or password error");
        QTest::newRow("50000") << QStringLiteral("owner-pw1") << 50000 << noService;
        QTest::newRow("serial numbers") << QStringLiteral("owner-pw1") << -2 << LookupText("snserror");
        QTest::newRow("unknown code")
            << QStringLiteral("owner-pw1") << 5001 << QStringLiteral("Unknown error ,code = 5001");
    }
    void everyFailureHasItsMessage() {
        QFETCH(QString, password);
        QFETCH(int, fault);
        QFETCH(QString, message);
        CServerFixture server;
        QVERIFY(server.Started());
        if (fault != 0)
            server.Server().InjectFault("/autodown/login", StandInFault::Code(fault));
        MakePage();
        Fill(QStringLiteral("owner"), password, false);
        CMessageBoxAnswerer answerer;
        QTest::mouseClick(m_page->LoginButton(), Qt::LeftButton);
        WaitForTheLogin();
        QCOMPARE(answerer.texts, QStringList{message});
        QCOMPARE(m_container->messages, kFailed);
        QCOMPARE(m_session.userName, QString());
        // The page is as the user left it, ready for another try.
        QCOMPARE(m_page->NameEdit()->text(), QStringLiteral("owner"));
        QCOMPARE(m_page->PasswordEdit()->text(), password);
        QVERIFY(m_page->LoginButton()->isEnabled());
    }

    // A server that cannot be reached is named on the page with the cause, in place of advice about the
    // Internet that names neither.
    void unreachableServerIsNamedWithTheCause_data() {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<QString>("reach"); // how the server fails
        QTest::addColumn<QString>("key");
        QTest::newRow("connection refused")
            << QStringLiteral("http") << QStringLiteral("stopped") << QStringLiteral("net_refused");
        // A plain HTTP server answers no TLS handshake.
        QTest::newRow("TLS check failed")
            << QStringLiteral("https") << QStringLiteral("running") << QStringLiteral("net_tls");
        QTest::newRow("no answer in time")
            << QStringLiteral("http") << QStringLiteral("stalled") << QStringLiteral("net_timedout");
    }
    void unreachableServerIsNamedWithTheCause() {
        QFETCH(QString, scheme);
        QFETCH(QString, reach);
        QFETCH(QString, key);
        CServerFixture server;
        QVERIFY(server.Started());
        const QString host = QStringLiteral("127.0.0.1:%1").arg(QUrl(server.BaseUrl()).port());
        UseServerBase(scheme + QStringLiteral("://") + host);
        if (reach == QLatin1String("stopped"))
            server.Stop();
        if (reach == QLatin1String("stalled")) {
            // The stall limit comes down to one second so that the test does not wait a minute.
            SetTransportLimits({5, 100, 1});
            server.Server().InjectFault("/autodown/login", StandInFault::Stall());
        }
        MakePage();
        Fill(QStringLiteral("owner"), QStringLiteral("owner-pw1"), false);
        CMessageBoxAnswerer answerer;
        QTest::mouseClick(m_page->LoginButton(), Qt::LeftButton);
        WaitForTheLogin();
        QCOMPARE(answerer.texts.size(), 1);
        const QString cause =
            LookupText(key.toLatin1().constData()).arg(host).section(QStringLiteral("%2"), 0, 0);
        QVERIFY2(answerer.texts.first().startsWith(cause), qPrintable(answerer.texts.first()));
        QCOMPARE(m_container->messages, kFailed);
        QVERIFY(m_page->LoginButton()->isEnabled());
    }

    void rememberDecidesWhatOptionIniKeeps_data() {
        QTest::addColumn<bool>("remember");
        QTest::newRow("ticked") << true;
        QTest::newRow("unticked") << false;
    }
    void rememberDecidesWhatOptionIniKeeps() {
        QFETCH(bool, remember);
        CServerFixture server;
        QVERIFY(server.Started());
        // Starting from a remembered login shows that the new choice replaces or removes the
        // earlier one, and not merely that nothing was written.
        WriteRememberedLogin(true, QStringLiteral("earlier"), QStringLiteral("earlier-pw"));
        MakePage();
        QVERIFY(m_page->RememberBox()->isChecked());
        QCOMPARE(m_page->NameEdit()->text(), QStringLiteral("earlier"));
        QCOMPARE(m_page->PasswordEdit()->text(), QStringLiteral("earlier-pw"));

        Fill(QStringLiteral("owner"), QStringLiteral("owner-pw1"), remember);
        QTest::mouseClick(m_page->LoginButton(), Qt::LeftButton);
        WaitForTheLogin();
        QCOMPARE(m_container->messages, kSucceeded);

        QString name;
        QString password;
        // With the box unticked, reading reports false and gives an empty name, although a login
        // had been stored before.
        QCOMPARE(ReadRememberedLogin(name, password), remember);
        QCOMPARE(name, remember ? QStringLiteral("owner") : QString());
        QCOMPARE(SettingsText().contains("owner"), remember);
        // The password must not stand in the file as plain text, even when the login is
        // remembered.
        QVERIFY(!SettingsText().contains("owner-pw1"));
        QVERIFY(!SettingsText().contains("earlier"));

        // A new page starts from what was remembered.
        MakePage();
        QCOMPARE(m_page->RememberBox()->isChecked(), remember);
        QCOMPARE(m_page->NameEdit()->text(), remember ? QStringLiteral("owner") : QString());
    }

    // The login works with the boxes as they were when it started, whatever the user does meanwhile.
    void theLoginKeepsWhatItStartedWith() {
        CServerFixture server;
        QVERIFY(server.Started());
        MakePage();
        Fill(QStringLiteral("owner"), QStringLiteral("owner-pw1"), true);
        QTest::mouseClick(m_page->LoginButton(), Qt::LeftButton);
        m_page->RememberBox()->setChecked(false);
        Fill(QStringLiteral("mechanic"), QStringLiteral("wrench-1"), false);
        WaitForTheLogin();
        QCOMPARE(m_container->messages, kSucceeded);
        QCOMPARE(m_page->AccountName(), QStringLiteral("owner"));
        QCOMPARE(m_session.userName, QStringLiteral("owner"));
        QCOMPARE(m_session.password, QStringLiteral("owner-pw1"));
        QString name;
        QString password;
        QVERIFY(ReadRememberedLogin(name, password));
        QCOMPARE(name, QStringLiteral("owner"));
    }

    void cardFolderTakesEffectOnlyWhenItExists_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("taken");
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("missing") << TestRootFolder() + QStringLiteral("/no-such-card") << false;
        QTest::newRow("existing") << TestRootFolder() + QStringLiteral("/card") << true;
    }
    // The login succeeds in all three rows: an empty or missing folder is passed over without an
    // error and the card root stays at "/before".
    void cardFolderTakesEffectOnlyWhenItExists() {
        QFETCH(QString, folder);
        QFETCH(bool, taken);
        QDir().mkpath(TestRootFolder() + QStringLiteral("/card"));
        CServerFixture server;
        QVERIFY(server.Started());
        const QString before = QStringLiteral("/before");
        m_session.cardRoot = before;
        MakePage();
        Fill(QStringLiteral("owner"), QStringLiteral("owner-pw1"), false);
        // The box is hidden from the user, but its text still counts, so the test sets it
        // directly.
        m_page->CardFolderEdit()->setText(folder);
        QTest::mouseClick(m_page->LoginButton(), Qt::LeftButton);
        WaitForTheLogin();
        QCOMPARE(m_container->messages, kSucceeded);
        QCOMPARE(m_session.cardRoot, taken ? folder : before);
    }
};

ZELKA_GUI_TEST_MAIN(TestLoginPage)
#include "test_login_page.moc"
