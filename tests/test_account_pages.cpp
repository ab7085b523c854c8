#include <QApplication>

#include "gui_test_support.h"
#include "support/server_fixture.h"
#include "support/test_support.h"

#include "core/globals.h"
#include "core/session.h"
#include "core/settings.h"
#include "core/startup.h"
#include "core/ui_strings.h"
#include "server/login_calls.h"
#include "server/web_session.h"
#include "ui/account_page.h"
#include "ui/alter_passwd_page.h"
#include "ui/combo_completion.h"
#include "ui/lumo_button.h"
#include "ui/main_window.h"
#include "ui/user_info_page.h"
#include "ui/user_login.h"

#include <QLineEdit>
#include <QPushButton>

#include <memory>

namespace {

// The data of one login, used both to fill the session and as the source of the passwords the
// tests type.
struct Account {
    QString name;
    QString password;
    int memberId;
    // Decides which path the password page takes: with 1 the user types a new password, with 2 the
    // page resets the password behind a serial number.
    int identity;
    QStringList serialNumbers;
};

// Shares serial number B2 with the dealer below, so the dealer's reset of B2 changes this
// account's password and a login as owner can prove it.
const Account kMember{QStringLiteral("owner"), QStringLiteral("owner-pw1"), 8, 1, {QStringLiteral("B2")}};
// The serial numbers stand out of order here. The password page is expected to list A1 before B2,
// which shows that it sorts them.
const Account kDealer{QStringLiteral("mechanic"),
                      QStringLiteral("wrench-1"),
                      7,
                      2,
                      {QStringLiteral("B2"), QStringLiteral("A1")}};

// What a successful login leaves in the session.
void TakeLoginState(CSession& session, const Account& account) {
    session.userName = account.name;
    session.password = account.password;
    session.memberId = account.memberId;
    session.identity = account.identity;
    session.serialNumbers = account.serialNumbers;
}

// Looks the keys up at the moment of the call and keeps their order, so a comparison with the
// collected messages checks number and order as well as wording.
QStringList Texts(std::initializer_list<const char*> keys) {
    QStringList texts;
    for (const char* key : keys)
        texts << LookupText(key);
    return texts;
}

// Reads the box from top to bottom, so comparing the result also checks the order of the entries.
QStringList Entries(const QComboBox* box) {
    QStringList entries;
    for (int i = 0; i < box->count(); ++i)
        entries << box->itemText(i);
    return entries;
}

// The answer a fault row asks for: a code, or an answer that is not JSON.
StandInFault AnswerFault(int code) {
    // -1 is the marker for an answer that cannot be parsed; other values go out as the result
    // code, so 4007 becomes Code(4007).
    return code == -1 ? StandInFault::NotJson() : StandInFault::Code(code);
}

} // namespace

class TestAccountPages : public QObject {
    Q_OBJECT

private:
    CSession m_session;
    std::unique_ptr<CServerFixture> m_server;
    std::unique_ptr<CMainWindow> m_window;
    std::unique_ptr<CUserInfoPage> m_infoPage;

    void StartServer() {
        // Has to run before OpenInfoPage, which loads the account data from the server while it
        // opens the page.
        m_server = std::make_unique<CServerFixture>();
        QVERIFY(m_server->Started());
    }

    // The main window after a login of account, on its change-password page.
    CPasswordPage* OpenPasswordPage(const Account& account) {
        TakeLoginState(m_session, account);
        m_window = std::make_unique<CMainWindow>(m_session);
        m_window->show();
        m_window->activateWindow();
        if (!QTest::qWaitForWindowActive(m_window.get()))
            return nullptr;
        m_window->OnLoggedIn(account.name);
        QTest::mouseClick(m_window->NavigationButton(CMainWindow::kPasswordButton), Qt::LeftButton);
        return static_cast<CPasswordPage*>(m_window->Page(CMainWindow::kPasswordPage));
    }

    // The messages a click on the save button brings up, once the page's call has its answer.
    QStringList Save(CPasswordPage* page, const QString& oldPassword) {
        CMessageBoxAnswerer answerer;
        page->OldPasswordEdit()->setText(oldPassword);
        QTest::mouseClick(page->SaveButton(), Qt::LeftButton);
        if (!QTest::qWaitFor([page] { return !page->IsWaiting(); }))
            answerer.texts << QStringLiteral("(the page still waits for the server)");
        return answerer.texts;
    }

    // A user information page loaded with the dealer's account, shown on its own.
    CUserInfoPage* OpenInfoPage() {
        TakeLoginState(m_session, kDealer);
        m_session.memberId = 0;
        m_infoPage = std::make_unique<CUserInfoPage>(m_session, nullptr);
        m_infoPage->LoadAccountData();
        if (!QTest::qWaitFor([this] { return !m_infoPage->IsWaiting(); }))
            return nullptr;
        m_infoPage->show();
        m_infoPage->activateWindow();
        if (!QTest::qWaitForWindowActive(m_infoPage.get()))
            return nullptr;
        return m_infoPage.get();
    }

    // Fills the four boxes in edit mode and presses modify; gives the messages that came up once the page's
    // calls have their answers.
    QStringList Modify(CUserInfoPage* page, const QStringList& values) {
        if (!page->IsEditing())
            QTest::mouseClick(page->ModifyButton(), Qt::LeftButton);
        page->UserNameEdit()->setText(values[0]);
        page->PhoneEdit()->setText(values[1]);
        page->EmailEdit()->setText(values[2]);
        page->AddressEdit()->setText(values[3]);
        CMessageBoxAnswerer answerer;
        QTest::mouseClick(page->ModifyButton(), Qt::LeftButton);
        if (!QTest::qWaitFor([page] { return !page->IsWaiting(); }))
            answerer.texts << QStringLiteral("(the page still waits for the server)");
        return answerer.texts;
    }

private slots:
    void initTestCase() { QVERIFY(LoadStringTable(BuiltinStringsResource())); }
    // Each case logs in with a web session of its own, which goes with the session.
    void init() {
        m_session = CSession();
        m_session.web = MakeWebSession();
    }

    void cleanup() {
        m_window.reset();
        m_infoPage.reset();
        m_server.reset();
        m_session = CSession();
    }

    void memberPasswordChecks_data() {
        QTest::addColumn<QString>("oldPassword");
        QTest::addColumn<QString>("newPassword");
        QTest::addColumn<QString>("confirm");
        QTest::addColumn<QStringList>("messages");
        const QString old = kMember.password;
        const QStringList lengthRefused = Texts({"passwordlenleast6top20"});
        QTest::newRow("old password differs") << QStringLiteral("owner-pw2") << QStringLiteral("abcdef")
                                              << QStringLiteral("abcdef") << Texts({"regpasswdwrong"});
        QTest::newRow("5 characters")
            << old << QStringLiteral("abcde") << QStringLiteral("abcde") << lengthRefused;
        QTest::newRow("21 characters")
            << old << QString(21, QLatin1Char('p')) << QString(21, QLatin1Char('p')) << lengthRefused;
        QTest::newRow("length before confirmation")
            << old << QStringLiteral("abcde") << QStringLiteral("other") << lengthRefused;
        QTest::newRow("confirmation differs")
            << old << QStringLiteral("abcdef") << QStringLiteral("abcdeF") << Texts({"altercodenotequal"});
        QTest::newRow("same as before") << old << old << old << Texts({"newoldpasswordsame"});
        QTest::newRow("6 characters")
            << old << QStringLiteral("abc-12") << QStringLiteral("abc-12") << Texts({"altercodesucc"});
        QTest::newRow("20 characters") << old << QString(20, QLatin1Char('p'))
                                       << QString(20, QLatin1Char('p')) << Texts({"altercodesucc"});
    }
    void memberPasswordChecks() {
        QFETCH(QString, oldPassword);
        QFETCH(QString, newPassword);
        QFETCH(QString, confirm);
        QFETCH(QStringList, messages);
        StartServer();
        CPasswordPage* page = OpenPasswordPage(kMember);
        QVERIFY(page && page->isVisible());
        QVERIFY(!page->SerialNumberBox()->isEnabled());
        QCOMPARE(page->NewPasswordEdit()->echoMode(), QLineEdit::Password);
        page->NewPasswordEdit()->setText(newPassword);
        page->ConfirmEdit()->setText(confirm);
        QCOMPARE(Save(page, oldPassword), messages);

        const bool changed = messages == Texts({"altercodesucc"});
        QCOMPARE(m_server->Queries("/autodown/resetPassword").size(), changed ? 1 : 0);
        if (!changed) {
            // A refused change keeps the page as it was.
            QVERIFY(page->isVisible());
            QCOMPARE(page->NewPasswordEdit()->text(), newPassword);
            return;
        }
        // The old password no longer opens the account: back to the login page, with the boxes emptied.
        QVERIFY(!page->isVisible());
        QVERIFY(!m_window->IsLoggedIn());
        QCOMPARE(m_window->PageOnDisplay(), CMainWindow::kAccountPage);
        QVERIFY(m_window->AccountPage()->GetLoginPage()->isVisible());
        for (QLineEdit* edit : {page->OldPasswordEdit(), page->NewPasswordEdit(), page->ConfirmEdit()})
            QCOMPARE(edit->text(), QString());
        const QString query = m_server->Queries("/autodown/resetPassword").value(0);
        QVERIFY(query.startsWith(QLatin1String("memberID=8&password=")));
        QVERIFY(query.endsWith(QLatin1String("&oldPassword=owner%2Dpw1")));
    }

    void passwordResultMessages_data() {
        QTest::addColumn<bool>("dealer");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        const QString failed = LookupText("altercodefail");
        QTest::newRow("member 4007") << false << 4007 << LookupText("regpasswdwrong");
        QTest::newRow("member 4008") << false << 4008 << LookupText("regpasswdwrong");
        QTest::newRow("member 4009") << false << 4009 << LookupText("passwoldformaterror");
        QTest::newRow("member other code") << false << 4001 << failed;
        QTest::newRow("member answer not JSON") << false << -1 << failed;
        QTest::newRow("dealer 3007") << true << 3007 << LookupText("equipmenterror");
        QTest::newRow("dealer 4007") << true << 4007 << LookupText("userwrong");
        QTest::newRow("dealer 4008") << true << 4008 << LookupText("dealercodeerror");
        QTest::newRow("dealer 4009") << true << 4009 << LookupText("passwoldformaterror");
        QTest::newRow("dealer 4055") << true << 4055 << LookupText("usernotdealer");
        QTest::newRow("dealer other code") << true << 4001 << failed;
        QTest::newRow("dealer answer not JSON") << true << -1 << failed;
    }
    void passwordResultMessages() {
        QFETCH(bool, dealer);
        QFETCH(int, code);
        QFETCH(QString, message);
        StartServer();
        const Account& account = dealer ? kDealer : kMember;
        m_server->Server().InjectFault(dealer ? "/autodown/resetPasswordbytrader" : "/autodown/resetPassword",
                                       AnswerFault(code));
        CPasswordPage* page = OpenPasswordPage(account);
        QVERIFY(page);
        if (!dealer) {
            page->NewPasswordEdit()->setText(QStringLiteral("abcdef"));
            page->ConfirmEdit()->setText(QStringLiteral("abcdef"));
        }
        QCOMPARE(Save(page, account.password), QStringList{message});
        // A failure keeps the page and what was typed.
        QVERIFY(page->isVisible());
        QVERIFY(m_window->IsLoggedIn());
        QCOMPARE(page->OldPasswordEdit()->text(), account.password);
    }

    void dealerResetsAnOwnersPassword() {
        StartServer();
        CPasswordPage* page = OpenPasswordPage(kDealer);
        QVERIFY(page);
        CComboCompletion* serialNumbers = page->SerialNumberBox();
        QVERIFY(serialNumbers->isEnabled());
        QCOMPARE(Entries(serialNumbers), (QStringList{QStringLiteral("A1"), QStringLiteral("B2")}));
        QCOMPARE(serialNumbers->currentText(), QStringLiteral("A1"));
        // The dealer sees the password the owner will get, and cannot change it.
        for (QLineEdit* edit : {page->NewPasswordEdit(), page->ConfirmEdit()}) {
            QCOMPARE(edit->text(), QString::fromLatin1(kDefaultDealerResetPassword));
            QCOMPARE(edit->echoMode(), QLineEdit::Normal);
            QVERIFY(!edit->isEnabled());
        }
        QCOMPARE(page->OldPasswordEdit()->echoMode(), QLineEdit::Password);

        serialNumbers->setCurrentIndex(1);
        QCOMPARE(Save(page, kDealer.password), Texts({"altercodesucc"}));
        QCOMPARE(m_server->Queries("/autodown/resetPasswordbytrader"),
                 QStringList{QStringLiteral("memberID=7&sn=B2")});
        // The dealer stays on the page; only the old password is emptied.
        QVERIFY(page->isVisible());
        QVERIFY(m_window->IsLoggedIn());
        QCOMPARE(page->OldPasswordEdit()->text(), QString());
        QCOMPARE(page->NewPasswordEdit()->text(), QString::fromLatin1(kDefaultDealerResetPassword));
        QCOMPARE(serialNumbers->currentText(), QStringLiteral("B2"));
        CSession owner;
        QVERIFY(Login(QStringLiteral("owner"), QString::fromLatin1(kDefaultDealerResetPassword), owner)
                    .Succeeded());
    }

    void dealerPathHasNoSamePasswordCheck() {
        StartServer();
        // The configured reset password happens to be the dealer's own: a member would be refused.
        WriteTestFile(SettingsFilePath(), "[SERVER]\nhttp=" + m_server->BaseUrl().toUtf8() +
                                              "\n[ACCOUNT]\ndealerResetPassword=wrench-1\n");
        CPasswordPage* page = OpenPasswordPage(kDealer);
        QVERIFY(page);
        QCOMPARE(page->NewPasswordEdit()->text(), kDealer.password);
        page->SerialNumberBox()->setCurrentIndex(1);
        QCOMPARE(Save(page, kDealer.password), Texts({"altercodesucc"}));
        QCOMPARE(m_server->Queries("/autodown/resetPasswordbytrader").size(), 1);

        // A dealer account without a password is asked for one before anything is sent.
        m_session.password.clear();
        QCOMPARE(Save(page, QString()), Texts({"inputdealercode"}));
        QCOMPARE(m_server->Queries("/autodown/resetPasswordbytrader").size(), 1);
    }

    void pageFollowsAnotherAccount() {
        StartServer();
        CPasswordPage* page = OpenPasswordPage(kDealer);
        QVERIFY(page);
        page->hide();
        TakeLoginState(m_session,
                       {QStringLiteral("u2"), QStringLiteral("pw-u2"), 21, 1, {QStringLiteral("C3")}});
        page->show();
        QCOMPARE(Entries(page->SerialNumberBox()), QStringList{QStringLiteral("C3")});
        QVERIFY(!page->SerialNumberBox()->isEnabled());
        for (QLineEdit* edit : {page->NewPasswordEdit(), page->ConfirmEdit()}) {
            QCOMPARE(edit->text(), QString());
            QCOMPARE(edit->echoMode(), QLineEdit::Password);
            QVERIFY(edit->isEnabled());
        }
    }

    void passwordPageKeys() {
        StartServer();
        CPasswordPage* page = OpenPasswordPage(kMember);
        QVERIFY(page);
        CMessageBoxAnswerer answerer;
        page->OldPasswordEdit()->setText(QStringLiteral("wrong"));
        page->SaveButton()->setFocus();
        QTest::keyClick(page->SaveButton(), Qt::Key_Return);
        QTest::keyClick(page->OldPasswordEdit(), Qt::Key_Escape);
        QCOMPARE(answerer.texts, QStringList());
        QVERIFY(page->isVisible());
        page->ConfirmEdit()->setFocus();
        QTest::keyClick(page->ConfirmEdit(), Qt::Key_Return);
        QCOMPARE(answerer.texts, Texts({"regpasswdwrong"}));
    }

    void userInfoShowsTheStoredDataInViewMode() {
        StartServer();
        CUserInfoPage* page = OpenInfoPage();
        QVERIFY(page);
        QCOMPARE(m_session.memberId, kDealer.memberId);
        QCOMPARE(page->UserNameEdit()->text(), QStringLiteral("mechanic"));
        QCOMPARE(page->PhoneEdit()->text(), QStringLiteral("555-0100"));
        QCOMPARE(page->EmailEdit()->text(), QStringLiteral("mechanic@example.test"));
        QCOMPARE(page->AddressEdit()->text(), QStringLiteral("1 Workshop Road"));
        QVERIFY(!page->IsEditing());
        QVERIFY(!page->ClearButton()->isEnabled());

        QTest::mouseClick(page->ModifyButton(), Qt::LeftButton);
        QVERIFY(page->IsEditing());
        QVERIFY(page->UserNameEdit()->isEnabled() && page->ClearButton()->isEnabled());
        QTest::mouseClick(page->ClearButton(), Qt::LeftButton);
        for (QLineEdit* edit :
             {page->UserNameEdit(), page->PhoneEdit(), page->EmailEdit(), page->AddressEdit()})
            QCOMPARE(edit->text(), QString());
        QCOMPARE(m_server->Queries("/autodown/updateuser").size(), 0);

        // Showing the page again shows the stored data, in view mode.
        page->hide();
        page->show();
        QVERIFY(!page->IsEditing());
        QCOMPARE(page->UserNameEdit()->text(), QStringLiteral("mechanic"));

        // A login whose data cannot be read shows nothing of the account before.
        m_server->Stop();
        page->LoadAccountData();
        QTRY_VERIFY(!page->IsWaiting());
        QCOMPARE(page->UserNameEdit()->text(), QString());
        QCOMPARE(page->AddressEdit()->text(), QString());
    }

    void userInfoChecks_data() {
        QTest::addColumn<QStringList>("values"); // user name, phone, e-mail, address
        QTest::addColumn<QString>("message");
        const QString name = QStringLiteral("mechanic");
        const QString phone = QStringLiteral("555-0100");
        const QString email = QStringLiteral("mechanic@example.test");
        const QString address = QStringLiteral("1 Workshop Road");
        const QString accepted = LookupText("altersucc");
        const QString emailRefused = LookupText("modifyemailformatwrong");
        QTest::newRow("phone of 20") << QStringList{name, QString(20, QLatin1Char('5')), email, address}
                                     << accepted;
        QTest::newRow("phone of 21") << QStringList{name, QString(21, QLatin1Char('5')), email, address}
                                     << LookupText("modifyphonelenleast20");
        QTest::newRow("address of 51") << QStringList{name, phone, email, QString(51, QLatin1Char('a'))}
                                       << LookupText("modifyaddrlenleast50");
        QTest::newRow("phone checked before name")
            << QStringList{QStringLiteral("abcde"), QString(21, QLatin1Char('5')), email, address}
            << LookupText("modifyphonelenleast20");
        QTest::newRow("name of 5") << QStringList{QStringLiteral("abcde"), phone, email, address}
                                   << LookupText("modifyuselenleast4top15");
        QTest::newRow("name of 15") << QStringList{QStringLiteral("abcdefghijklmno"), phone, email, address}
                                    << accepted;
        QTest::newRow("dot before the at sign")
            << QStringList{name, phone, QStringLiteral("John.Smith@Shop.Example"), address} << emailRefused;
        QTest::newRow("no at sign") << QStringList{name, phone, QStringLiteral("shop.example"), address}
                                    << emailRefused;
        QTest::newRow("no dot") << QStringList{name, phone, QStringLiteral("john@localhost"), address}
                                << emailRefused;
        QTest::newRow("dot right after the at sign")
            << QStringList{name, phone, QStringLiteral("john@.example"), address} << emailRefused;
        QTest::newRow("dot two after the at sign")
            << QStringList{name, phone, QStringLiteral("j@s.e"), address} << accepted;
        QTest::newRow("e-mail of 51")
            << QStringList{name, phone,
                           QStringLiteral("j@") + QString(45, QLatin1Char('s')) + QStringLiteral(".test"),
                           address}
            << LookupText("modifyemaillentop50");
        QTest::newRow("empty e-mail") << QStringList{name, phone, QString(), address} << accepted;
    }
    void userInfoChecks() {
        QFETCH(QStringList, values);
        QFETCH(QString, message);
        StartServer();
        CUserInfoPage* page = OpenInfoPage();
        QVERIFY(page);
        QCOMPARE(Modify(page, values), QStringList{message});
        const bool accepted = message == LookupText("altersucc");
        QCOMPARE(m_server->Queries("/autodown/updateuser").size(), accepted ? 1 : 0);
        // A refused value leaves the page in edit mode; a sent one puts it back in view mode.
        QCOMPARE(page->IsEditing(), !accepted);
    }

    void userNameTakesFifteenCharacters() {
        StartServer();
        CUserInfoPage* page = OpenInfoPage();
        QVERIFY(page);
        QTest::mouseClick(page->ModifyButton(), Qt::LeftButton);
        page->UserNameEdit()->clear();
        QTest::keyClicks(page->UserNameEdit(), QStringLiteral("abcdefghijklmnop"));
        QCOMPARE(page->UserNameEdit()->text(), QStringLiteral("abcdefghijklmno"));
    }

    void userInfoResultMessages_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("4051") << 4051 << LookupText("usernameformaterror");
        QTest::newRow("4004") << 4004 << LookupText("usernamerename");
        QTest::newRow("4050") << 4050 << LookupText("regemailformaterror");
        QTest::newRow("other code") << 4001 << LookupText("modifyfailed");
        QTest::newRow("answer not JSON") << -1 << LookupText("modifyfailed");
    }
    void userInfoResultMessages() {
        QFETCH(int, code);
        QFETCH(QString, message);
        StartServer();
        m_server->Server().InjectFault("/autodown/updateuser", AnswerFault(code));
        CUserInfoPage* page = OpenInfoPage();
        QVERIFY(page);
        const QStringList values{QStringLiteral("newname"), QStringLiteral("1"), QStringLiteral("a@b.cd"),
                                 QStringLiteral("x")};
        QCOMPARE(Modify(page, values), QStringList{message});
        QVERIFY(!page->IsEditing());
        QCOMPARE(page->UserNameEdit()->text(), QStringLiteral("newname"));
    }

    void acceptedChangeShowsWhatWasSent() {
        StartServer();
        CSession dealer;
        QVERIFY(Login(kDealer.name, kDealer.password, dealer).Succeeded());
        CUserInfoPage* page = OpenInfoPage();
        QVERIFY(page);
        const QStringList values{QStringLiteral("Mech Anic"), QStringLiteral("555 0101"),
                                 QStringLiteral("Mech@Shop.Example"), QStringLiteral("北京路 8")};
        QCOMPARE(Modify(page, values), Texts({"altersucc"}));
        QCOMPARE(m_server->Queries("/autodown/updateuser"),
                 QStringList{
                     QStringLiteral("memberID=7&memberAccount=Mech%20Anic&phone=555%200101&email=mech%40shop%"
                                    "2Eexample&address=%E5%8C%97%E4%BA%AC%E8%B7%AF%208")});
        // The account page holds what was sent, but for letter case: the boxes stay as typed.
        QCOMPARE(page->EmailEdit()->text(), QStringLiteral("Mech@Shop.Example"));

        // An account page that holds something else: the boxes show what was sent.
        m_server->Server().InjectFault("/en/user",
                                       StandInFault::Raw(200, "<input id=\"id_contact\" value=\"x\">"));
        QCOMPARE(Modify(page, values), Texts({"altersucc"}));
        QCOMPARE(page->EmailEdit()->text(), QStringLiteral("mech@shop.example"));
        QCOMPARE(page->AddressEdit()->text(), values[3]);

        // An accepted change is not the stored data: the next showing shows what was loaded at the login.
        page->hide();
        page->show();
        QCOMPARE(page->UserNameEdit()->text(), QStringLiteral("mechanic"));
    }

    void userInfoKeys() {
        StartServer();
        CUserInfoPage* page = OpenInfoPage();
        QVERIFY(page);
        QTest::mouseClick(page->ModifyButton(), Qt::LeftButton);
        page->UserNameEdit()->setText(QStringLiteral("abc"));
        CMessageBoxAnswerer answerer;
        page->ModifyButton()->setFocus();
        QTest::keyClick(page->ModifyButton(), Qt::Key_Return);
        QTest::keyClick(page->PhoneEdit(), Qt::Key_Escape);
        QCOMPARE(answerer.texts, QStringList());
        QVERIFY(page->IsEditing());
        page->AddressEdit()->setFocus();
        QTest::keyClick(page->AddressEdit(), Qt::Key_Return);
        QCOMPARE(answerer.texts, Texts({"modifyuselenleast4top15"}));
    }
};

// The class has Q_OBJECT and is defined in a .cpp file, so the moc output has to be included after
// it; without that include its meta-object code would be missing at link time.
ZELKA_GUI_TEST_MAIN(TestAccountPages)
#include "test_account_pages.moc"
