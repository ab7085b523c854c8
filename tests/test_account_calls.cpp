#include "support/server_fixture.h"
#include "support/test_support.h"

#include "core/session.h"
#include "server/account_calls.h"
#include "server/http_transport.h"
#include "server/login_calls.h"
#include "server/web_session.h"

namespace {

constexpr int kDealerMemberId = 7;
constexpr int kOwnerMemberId = 8;

// Values that differ from anything the tests send, so a single overwritten field is noticed.
CAccountData OldAccountData() {
    return {QStringLiteral("old name"), QStringLiteral("old phone"), QStringLiteral("old mail"),
            QStringLiteral("old address")};
}

// As a string list the four fields can be compared, and printed on failure, by one QCOMPARE.
QStringList Fields(const CAccountData& data) {
    return {data.userName, data.phone, data.email, data.address};
}

// A result without a key has a null pointer here; it becomes an empty string, which the "0" row of
// resultKeys expects.
QString Key(const CCallResult& result) {
    return result.messageKey ? QString::fromLatin1(result.messageKey) : QString();
}

} // namespace

class TestAccountCalls : public QObject {
    Q_OBJECT

private:
    std::shared_ptr<CWebSession> m_web; // the cookies of every case's logins
    CSession m_session;

    // QVERIFY leaves this helper when the login is refused, so the name and password are stored
    // only for a login that worked.
    void LogInAs(const QString& name, const QString& password) {
        QVERIFY(Login(name, password, m_session).Succeeded());
        m_session.userName = name;
        m_session.password = password;
    }

private slots:
    void initTestCase() { m_web = MakeWebSession(); }
    void cleanupTestCase() {
        m_session = CSession();
        m_web.reset();
    }
    void init() {
        m_session = CSession();
        m_session.web = m_web;
        m_session.memberId = kDealerMemberId;
    }
    void cleanup() { QCOMPARE(LeftoverTempFiles(), QStringList()); }

    // The expected queries escape more than usual encoders do: the dot becomes %2E, and elsewhere
    // the hyphen becomes %2D, both of which QUrl::toPercentEncoding would leave alone. Other text
    // goes out as UTF-8 bytes, so 北 becomes %E5%8C%97.
    void updateSendsEachGivenValueEncoded_data() {
        QTest::addColumn<QStringList>("values"); // user name, phone, e-mail, address
        QTest::addColumn<QString>("query");
        QTest::newRow("every value")
            << QStringList{QStringLiteral("John Smith"), QStringLiteral("555 0100"),
                           QStringLiteral("john@mail.example"), QStringLiteral("北京路")}
            << QStringLiteral(
                   "memberID=7&memberAccount=John%20Smith&phone=555%200100&email=john%40mail%2Eexample"
                   "&address=%E5%8C%97%E4%BA%AC%E8%B7%AF");
        // An empty value is dropped together with its name; sending "phone=" would make this row
        // fail.
        QTest::newRow("empty phone is not sent")
            << QStringList{QStringLiteral("mechanic"), QString(), QStringLiteral("a@b.cd"),
                           QStringLiteral("x")}
            << QStringLiteral("memberID=7&memberAccount=mechanic&email=a%40b%2Ecd&address=x");
        QTest::newRow("nothing but the member")
            << QStringList{QString(), QString(), QString(), QString()} << QStringLiteral("memberID=7");
    }
    void updateSendsEachGivenValueEncoded() {
        QFETCH(QStringList, values);
        QFETCH(QString, query);
        CServerFixture fixture;
        QVERIFY(fixture.Started());
        QCOMPARE(CallCode(UpdateUserInfo(m_session, values[0], values[1], values[2], values[3])), 0);
        // Compares the whole list, so a second request or another order of the parameters fails
        // too.
        QCOMPARE(fixture.Queries("/autodown/updateuser"), QStringList{query});
    }

    void updatedDataComesBackFromTheServer() {
        CServerFixture fixture;
        QVERIFY(fixture.Started());
        const CAccountData sent{QStringLiteral("Mech Anic"), QStringLiteral("+49 30 1234"),
                                QStringLiteral("mech@shop.example"), QStringLiteral("北京路 8")};
        QCOMPARE(CallCode(UpdateUserInfo(m_session, sent.userName, sent.phone, sent.email, sent.address)), 0);
        m_session.memberId = 0;
        CAccountData data = OldAccountData();
        QVERIFY(FetchUserInfo(m_session, sent.userName, QStringLiteral("wrench-1"), data).Succeeded());
        QCOMPARE(Fields(data), Fields(sent));
        QCOMPARE(m_session.memberId, kDealerMemberId);
        QCOMPARE(fixture.Queries("/autodown/login"),
                 QStringList{QStringLiteral("memberAccount=Mech%20Anic&password=wrench%2D1")});
    }

    void failedUserInfoKeepsTheOldData_data() {
        QTest::addColumn<int>("fault"); // 0: the server is stopped
        QTest::newRow("refused") << 1;
        QTest::newRow("not JSON") << 2;
        QTest::newRow("code as text") << 3;
        QTest::newRow("no answer") << 0;
    }
    void failedUserInfoKeepsTheOldData() {
        QFETCH(int, fault);
        CServerFixture fixture;
        QVERIFY(fixture.Started());
        const StandInFault faults[] = {
            {}, StandInFault::Code(4000), StandInFault::NotJson(), StandInFault::WrongType()};
        if (fault == 0)
            fixture.Stop();
        else
            fixture.Server().InjectFault("/autodown/login", faults[fault]);
        m_session.memberId = 99;
        CAccountData data = OldAccountData();
        QVERIFY(!FetchUserInfo(m_session, QStringLiteral("mechanic"), QStringLiteral("wrench-1"), data)
                     .Succeeded());
        QCOMPARE(Fields(data), Fields(OldAccountData()));
        QCOMPARE(m_session.memberId, 99);
    }

    void updateAnswers_data() {
        QTest::addColumn<QString>("userName");
        QTest::addColumn<QString>("email");
        QTest::addColumn<int>("result");
        QTest::newRow("name taken") << QStringLiteral("owner") << QString() << kUserNameTaken;
        QTest::newRow("e-mail without at sign")
            << QString() << QStringLiteral("no-at.example") << kEmailFormatError;
        QTest::newRow("name refused") << QString(65, QLatin1Char('n')) << QString() << kUserNameFormatError;
    }
    void updateAnswers() {
        QFETCH(QString, userName);
        QFETCH(QString, email);
        CServerFixture fixture;
        QVERIFY(fixture.Started());
        // QTEST compares with the column named "result" of the current row.
        QTEST(CallCode(UpdateUserInfo(m_session, userName, QString(), email, QString())), "result");
    }

    // Every path of the three calls that answer with a code: the code as it is, and -1 for no usable answer.
    void codeAnswers_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("fault"); // 0: the server is stopped
        QTest::addColumn<int>("result");
        // Three paths with five faults each give 15 rows, named after path and fault, such as
        // "/autodown/updateuser code 4008".
        for (const char* path :
             {"/autodown/updateuser", "/autodown/resetPassword", "/autodown/resetPasswordbytrader"}) {
            const QString name = QString::fromLatin1(path);
            QTest::addRow("%s code 4008", path) << name << 1 << 4008;
            QTest::addRow("%s not JSON", path) << name << 2 << kNoUsableAnswer;
            QTest::addRow("%s code as text", path) << name << 3 << kNoUsableAnswer;
            QTest::addRow("%s HTML error page", path) << name << 4 << kNoUsableAnswer;
            QTest::addRow("%s no answer", path) << name << 0 << kNoUsableAnswer;
        }
    }
    void codeAnswers() {
        QFETCH(QString, path);
        QFETCH(int, fault);
        CServerFixture fixture;
        QVERIFY(fixture.Started());
        // Indexed by the fault column as above, with an HTTP 500 page added as number 4. Only a
        // readable code reaches the caller; the other cases all come out as -1.
        const StandInFault faults[] = {{},
                                       StandInFault::Code(4008),
                                       StandInFault::NotJson(),
                                       StandInFault::WrongType(),
                                       StandInFault::HttpError(500)};
        if (fault == 0)
            fixture.Stop();
        else
            fixture.Server().InjectFault(path.toStdString(), faults[fault]);
        // Chooses the call that uses the faulty path. The match is on the end of the path, so
        // "resetPasswordbytrader" is not taken for "resetPassword"; a search anywhere in the text
        // would mix them up.
        CCallResult result;
        if (path.endsWith(QLatin1String("updateuser")))
            result = UpdateUserInfo(m_session, QStringLiteral("mechanic"), QString(), QString(), QString());
        else if (path.endsWith(QLatin1String("resetPassword")))
            result = ChangePassword(m_session, QStringLiteral("wrench-1"), QStringLiteral("wrench-2"));
        else
            result = ResetPasswordByDealer(m_session, QStringLiteral("B2"));
        QTEST(CallCode(result), "result");
    }

    void changePasswordSendsBothEncoded() {
        CServerFixture fixture;
        QVERIFY(fixture.Started());
        // Once this change is accepted, "wrench-1" is no longer the password, so giving it as the
        // old one again in the next call is refused.
        QCOMPARE(
            CallCode(ChangePassword(m_session, QStringLiteral("wrench-1"), QStringLiteral("new pass/1"))), 0);
        QCOMPARE(CallCode(ChangePassword(m_session, QStringLiteral("wrench-1"), QStringLiteral("again-1"))),
                 kOldPasswordWrong);
        // The refused attempt is recorded as well. The new password travels as "password" and the
        // present one as "oldPassword"; swapping them would fail here.
        QCOMPARE(fixture.Queries("/autodown/resetPassword"),
                 (QStringList{QStringLiteral("memberID=7&password=new%20pass%2F1&oldPassword=wrench%2D1"),
                              QStringLiteral("memberID=7&password=again%2D1&oldPassword=wrench%2D1")}));
        // Logging in with the new password proves that the server decoded %20 and %2F back to the
        // space and slash.
        QVERIFY(Login(QStringLiteral("mechanic"), QStringLiteral("new pass/1"), m_session).Succeeded());
    }

    void dealerResetSendsNoPassword() {
        CServerFixture fixture;
        QVERIFY(fixture.Started());
        QCOMPARE(CallCode(ResetPasswordByDealer(m_session, QStringLiteral("B2"))), 0);
        // A serial number the server refuses; its space must arrive as %20.
        QCOMPARE(CallCode(ResetPasswordByDealer(m_session, QStringLiteral("Z 9"))), kResetScannerRefused);
        // Only the member id changes. The serial number B2 was accepted a moment ago, so the
        // refusal now is due to who asks.
        m_session.memberId = kOwnerMemberId;
        QCOMPARE(CallCode(ResetPasswordByDealer(m_session, QStringLiteral("B2"))), kResetNotDealer);
        QCOMPARE(fixture.Queries("/autodown/resetPasswordbytrader"),
                 (QStringList{QStringLiteral("memberID=7&sn=B2"), QStringLiteral("memberID=7&sn=Z%209"),
                              QStringLiteral("memberID=8&sn=B2")}));
        // The server chose the owner's new password itself.
        QVERIFY(Login(QStringLiteral("owner"), QStringLiteral("123456"), m_session).Succeeded());
    }

    // The same server code can mean different messages for different calls: 4007 gives
    // "regpasswdwrong" for a password change, "userwrong" for a dealer's reset and "modifyfailed"
    // for an update. A code that a call has no message of its own for falls back to its general
    // failure key, as 4001 does in all three columns.
    void resultKeys_data() {
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("changeKey");
        QTest::addColumn<QString>("resetKey");
        QTest::addColumn<QString>("updateKey");
        const QString failed = QStringLiteral("altercodefail");
        const QString modifyFailed = QStringLiteral("modifyfailed");
        QTest::newRow("0") << 0 << QString() << QString() << QString();
        QTest::newRow("3007") << 3007 << failed << QStringLiteral("equipmenterror") << modifyFailed;
        QTest::newRow("4004") << 4004 << failed << failed << QStringLiteral("usernamerename");
        QTest::newRow("4007") << 4007 << QStringLiteral("regpasswdwrong") << QStringLiteral("userwrong")
                              << modifyFailed;
        QTest::newRow("4008") << 4008 << QStringLiteral("regpasswdwrong") << QStringLiteral("dealercodeerror")
                              << modifyFailed;
        // Keys are compared letter for letter, so their spelling here has to stay equal to what
        // the calls return.
        QTest::newRow("4009") << 4009 << QStringLiteral("passwoldformaterror")
                              << QStringLiteral("passwoldformaterror") << modifyFailed;
        QTest::newRow("4050") << 4050 << failed << failed << QStringLiteral("regemailformaterror");
        QTest::newRow("4051") << 4051 << failed << failed << QStringLiteral("usernameformaterror");
        QTest::newRow("4055") << 4055 << failed << QStringLiteral("usernotdealer") << modifyFailed;
        QTest::newRow("other") << 4001 << failed << failed << modifyFailed;
        QTest::newRow("failed call") << -1 << failed << failed << modifyFailed;
    }
    // What the pages say to each code, as the calls give it.
    void resultKeys() {
        QFETCH(int, result);
        CServerFixture fixture;
        QVERIFY(fixture.Started());
        // The -1 row needs a call that gets no answer. The faults set below then have no effect,
        // because the stopped server refuses the connection.
        if (result == kNoUsableAnswer)
            fixture.Stop();
        for (const char* path :
             {"/autodown/updateuser", "/autodown/resetPassword", "/autodown/resetPasswordbytrader"})
            fixture.Server().InjectFault(path, StandInFault::Code(result));
        QTEST(Key(ChangePassword(m_session, QStringLiteral("wrench-1"), QStringLiteral("wrench-2"))),
              "changeKey");
        QTEST(Key(ResetPasswordByDealer(m_session, QStringLiteral("B2"))), "resetKey");
        QTEST(Key(UpdateUserInfo(m_session, QStringLiteral("mechanic"), QString(), QString(), QString())),
              "updateKey");
    }

    void userPageIsTheLoggedInMembers() {
        CServerFixture fixture;
        QVERIFY(fixture.Started());
        LogInAs(QStringLiteral("owner"), QStringLiteral("owner-pw1"));
        // A later login that does not go through the session makes another account the server's last one.
        Json::Value answer;
        QVERIFY(CallServer(CSession(), QStringLiteral("/autodown/login?"),
                           QStringLiteral("memberAccount=mechanic&password=wrench%2D1"),
                           QStringLiteral("login"), answer)
                    .Succeeded());
        QString name, address, email, phone;
        QVERIFY(ReadUserPage(m_session, name, address, email, phone).Succeeded());
        QCOMPARE((QStringList{name, address, email, phone}),
                 (QStringList{QStringLiteral("owner"), QStringLiteral("2 Garage Lane"),
                              QStringLiteral("owner@example.test"), QStringLiteral("555-0199")}));
        QCOMPARE(fixture.Queries("/en/user"), QStringList{QStringLiteral("id=2")});
    }

    void unreadableUserPageGivesEmptyValues() {
        CServerFixture fixture;
        QVERIFY(fixture.Started());
        fixture.Server().InjectFault("/en/user", StandInFault::Raw(200, "<html><p id=\"id_tel\">555</p>"));
        QString name = QStringLiteral("x"), address = QStringLiteral("x"), email = QStringLiteral("x"),
                phone = QStringLiteral("x");
        QVERIFY(ReadUserPage(m_session, name, address, email, phone).Succeeded());
        QCOMPARE((QStringList{name, address, email, phone}), QStringList(4, QString()));

        fixture.Stop();
        name = QStringLiteral("x");
        const CCallResult read = ReadUserPage(m_session, name, address, email, phone);
        QVERIFY(!read.Succeeded());
        QCOMPARE(name, QString());
        QVERIFY(!read.detail.isEmpty());
    }
};

// Makes main() with a QCoreApplication, as no widgets are used. The moc file is included after it
// because the Q_OBJECT class is defined in a source file and not in a header.
ZELKA_TEST_MAIN(TestAccountCalls)
#include "test_account_calls.moc"
