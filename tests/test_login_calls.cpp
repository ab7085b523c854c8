#include "support/server_fixture.h"
#include "support/test_support.h"

#include "core/session.h"
#include "core/startup.h"
#include "core/ui_strings.h"
#include "server/login_calls.h"

namespace {

// The session a test starts from, so that every row shows what a call changed and what it kept.
CSession OldSession() {
    CSession session;
    session.token = QStringLiteral("OLD");
    session.memberId = 99;
    session.identity = 5;
    session.serialNumbers = QStringList{QStringLiteral("OLD1")};
    session.selectedSn = QStringLiteral("OLDSN");
    session.languages = {{QStringLiteral("0"), QStringLiteral("OLD"), QStringLiteral("Old")}};
    return session;
}

QStringList LanguageList(const CSession& session) {
    QStringList list;
    for (const CPackageLanguage& language : session.languages)
        list << language.langId + QLatin1Char('/') + language.code + QLatin1Char('/') + language.displayName;
    return list;
}

// The languages of OldSession() in the form LanguageList() gives, for tests that expect the list
// to be kept.
const QStringList kOldLanguages{QStringLiteral("0/OLD/Old")};

} // namespace

class TestLoginCalls : public QObject {
    Q_OBJECT

private:
    // Passed to each call under test, which changes it in place.
    CSession m_session;

private slots:
    void initTestCase() { QVERIFY(LoadStringTable(BuiltinStringsResource())); }

    // Qt Test calls this before every data row as well, so no row sees what an earlier one stored.
    void init() { m_session = OldSession(); }

    // Runs after every row, so a call that leaves a temporary file behind fails the row that
    // caused it.
    void cleanup() { QCOMPARE(LeftoverTempFiles(), QStringList()); }

    // The rows follow two patterns. With result 0 the token, member number, identity and serial
    // numbers come from the answer. With any other result the token and member number stay at OLD
    // and 99, while the identity drops from 5 to 0 and the serial number list is emptied. The
    // selected serial number changes only when the answer brings a usable list.
    void loginAnswers_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("token");
        QTest::addColumn<int>("memberId");
        QTest::addColumn<int>("identity");
        QTest::addColumn<QStringList>("snList");
        QTest::addColumn<QString>("selectedSn");
        const QString old = QStringLiteral("OLD");
        const QString oldSn = QStringLiteral("OLDSN");
        const QStringList none;
        // The first serial number becomes the selected one: A1 of A1 and B2 replaces OLDSN.
        QTest::newRow("dealer with two serial numbers")
            << 200
            << QByteArray(
                   R"({"code":0,"data":{"token":"T9","user":{"memberID":7,"identity":2},"sns":["A1","B2"]}})")
            << 0 << QStringLiteral("T9") << 7 << 2 << QStringList{QStringLiteral("A1"), QStringLiteral("B2")}
            << QStringLiteral("A1");
        QTest::newRow("no serial numbers keeps the chosen one")
            << 200
            << QByteArray(R"({"code":0,"data":{"token":"T9","user":{"memberID":7,"identity":1},"sns":[]}})")
            << 0 << QStringLiteral("T9") << 7 << 1 << none << oldSn;
        // A wrong type for the whole sns member counts as an empty list and the login still
        // succeeds, unlike a wrong type inside the array, which makes the answer malformed.
        QTest::newRow("serial numbers not an array")
            << 200
            << QByteArray(R"({"code":0,"data":{"token":"T9","user":{"memberID":7,"identity":2},"sns":"A1"}})")
            << 0 << QStringLiteral("T9") << 7 << 2 << none << oldSn;
        // A missing code counts as 0, and missing members overwrite the old values with defaults:
        // the token becomes empty and the member number goes from 99 to 0.
        QTest::newRow("no code is success")
            << 200 << QByteArray("{}") << 0 << QString() << 0 << 0 << none << oldSn;
        QTest::newRow("wrong password")
            << 200 << QByteArray(R"({"code":4000})") << 4000 << old << 99 << 0 << none << oldSn;
        // The code in the body decides the result even when the HTTP status reports an error.
        QTest::newRow("service failed, sent with status 500")
            << 500 << QByteArray(R"({"code":50000})") << 50000 << old << 99 << 0 << none << oldSn;
        QTest::newRow("serial number problem")
            << 200 << QByteArray(R"({"code":-2})") << -2 << old << 99 << 0 << none << oldSn;
        // An answer that cannot be read gives -1, which keeps it apart from the codes the server
        // sends itself.
        QTest::newRow("not JSON") << 200 << QByteArray("<html>busy</html>") << -1 << old << 99 << 0 << none
                                  << oldSn;
        QTest::newRow("code as text")
            << 200 << QByteArray(R"({"code":"0"})") << -1 << old << 99 << 0 << none << oldSn;
        // Nothing of an answer with one bad member is stored, not even the members read before it.
        QTest::newRow("serial number not a text")
            << 200
            << QByteArray(
                   R"({"code":0,"data":{"token":"T9","user":{"memberID":7,"identity":2},"sns":["A1",5]}})")
            << -1 << old << 99 << 0 << none << oldSn;
        // Numbers are not converted from text: "7" is malformed where 7 would be taken.
        QTest::newRow("member number as text")
            << 200 << QByteArray(R"({"code":0,"data":{"token":"T9","user":{"memberID":"7"}}})") << -1 << old
            << 99 << 0 << none << oldSn;
        QTest::newRow("data not an object")
            << 200 << QByteArray(R"({"code":0,"data":"x"})") << -1 << old << 99 << 0 << none << oldSn;
        QTest::newRow("answer not an object")
            << 200 << QByteArray("[1,2]") << -1 << old << 99 << 0 << none << oldSn;
    }
    void loginAnswers() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, result);
        CServerFixture fixture;
        QVERIFY(fixture.Started());
        fixture.Server().InjectFault("/autodown/login", StandInFault::Raw(status, body.toStdString()));
        QCOMPARE(CallCode(Login(QStringLiteral("mechanic"), QStringLiteral("wrench-1"), m_session)), result);
        // QTEST compares with the column of that name in the current row, so these names must
        // match those added in loginAnswers_data().
        QTEST(m_session.token, "token");
        QTEST(int(m_session.memberId), "memberId");
        QTEST(int(m_session.identity), "identity");
        QTEST(m_session.serialNumbers, "snList");
        QTEST(m_session.selectedSn, "selectedSn");
    }

    // Unlike a refused login, a login without an answer keeps even the identity 5 and the serial
    // number OLD1.
    void loginWithoutAnswerChangesNothing() {
        CServerFixture fixture;
        QVERIFY(fixture.Started());
        // The server is running here but its answer breaks off, which has to count as no answer
        // rather than as a malformed one.
        fixture.Server().InjectFault("/autodown/login", StandInFault::CutShort(10));
        QCOMPARE(Login(QStringLiteral("mechanic"), QStringLiteral("wrench-1"), m_session).kind,
                 CCallResult::Kind::NoAnswer);
        // The second try meets no server at all and must end in the same kind of result.
        fixture.Stop();
        QCOMPARE(Login(QStringLiteral("mechanic"), QStringLiteral("wrench-1"), m_session).kind,
                 CCallResult::Kind::NoAnswer);
        QCOMPARE(m_session.token, QStringLiteral("OLD"));
        QCOMPARE(m_session.memberId, 99);
        QCOMPARE(m_session.identity, 5);
        QCOMPARE(m_session.serialNumbers, QStringList{QStringLiteral("OLD1")});
        QCOMPARE(m_session.selectedSn, QStringLiteral("OLDSN"));
    }

    // The encoding is stricter than usual: of the characters tried here, letters, digits and the
    // tilde stay, while the hyphen, underscore and full stop are escaped too, so "x-y_z.w~"
    // becomes "x%2Dy%5Fz%2Ew%7E" only if the tilde is escaped as well, which it is.
    void loginSendsTheAccountEncoded() {
        CServerFixture fixture;
        QVERIFY(fixture.Started());
        QVERIFY(Login(QStringLiteral("mechanic"), QStringLiteral("wrench-1"), m_session).Succeeded());
        QCOMPARE(m_session.token, QStringLiteral("tok-mechanic"));
        QCOMPARE(m_session.memberId, 7);
        QCOMPARE(m_session.identity, 2);
        QCOMPARE(m_session.serialNumbers, (QStringList{QStringLiteral("A1"), QStringLiteral("B2")}));
        // A space becomes %20 and not a plus sign, the ampersand becomes %26 so that it cannot end
        // the parameter, and the accented letter goes out as its two UTF-8 bytes, %C3%A9.
        QCOMPARE(Login(QStringLiteral("a b&é"), QStringLiteral("x-y_z.w~"), m_session).code,
                 kLoginWrongAccount);
        QCOMPARE(fixture.Queries("/autodown/login"),
                 (QStringList{QStringLiteral("memberAccount=mechanic&password=wrench%2D1"),
                              QStringLiteral("memberAccount=a%20b%26%C3%A9&password=x%2Dy%5Fz%2Ew%7E")}));
    }

    // What the login page says to each ending of a login.
    void loginResultTexts_data() {
        QTest::addColumn<QByteArray>("body"); // empty: no answer at all
        QTest::addColumn<QString>("text");
        QTest::newRow("success") << QByteArray(R"({"code":0})") << QString();
        // LookupText() needs the string table, which initTestCase() has loaded before Qt Test asks
        // for these rows.
        QTest::newRow("wrong account") << QByteArray(R"({"code":4000})") << LookupText("wronguserpassword");
        QTest::newRow("service failed")
            << QByteArray(R"({"code":50000})") << LookupText("unconnecttoservice");
        // No answer and code 50000 share one text, so the user cannot tell them apart.
        QTest::newRow("no answer") << QByteArray() << LookupText("unconnecttoservice");
        QTest::newRow("serial numbers") << QByteArray(R"({"code":-2})") << LookupText("snserror");
        // A code without a text of its own is shown as a number inside a general message.
        QTest::newRow("unexpected") << QByteArray(R"({"code":5001})")
                                    << QStringLiteral("Unknown error ,code = 5001");
    }
    void loginResultTexts() {
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        CServerFixture fixture;
        QVERIFY(fixture.Started());
        // An empty body stands for a stopped server, so an answer with an empty body cannot be
        // tested through this table.
        if (body.isEmpty())
            fixture.Stop();
        else
            fixture.Server().InjectFault("/autodown/login", StandInFault::Raw(200, body.toStdString()));
        QCOMPARE(Login(QStringLiteral("mechanic"), QStringLiteral("wrench-1"), m_session).Text(), text);
    }

    void languageAnswers_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("languages");
        QTest::newRow("no reader is success")
            << QByteArray(R"({"data":[{"langs":[{"langID":"1033","name":"EN","langname":"English"}]}]})")
            << QStringList{QStringLiteral("1033/EN/English")};
        QTest::newRow("reader 1") << QByteArray(R"({"reader":1,"data":[{"langs":[{"langID":"1033"}]}]})")
                                  << QStringList();
        QTest::newRow("two groups, duplicates kept")
            << QByteArray(
                   R"({"reader":0,"data":[{"langs":[{"langID":"1033","name":"EN","langname":"English"}]},)"
                   R"({"langs":[{"langID":"1033","name":"EN","langname":"English"},)"
                   R"({"langID":"2052","name":"CN","langname":"中文"}]}]})")
            << QStringList{QStringLiteral("1033/EN/English"), QStringLiteral("1033/EN/English"),
                           QStringLiteral("2052/CN/中文")};
        QTest::newRow("langs not an array skipped")
            << QByteArray(
                   R"({"data":[{"langs":5},{"langs":[{"langID":"1","name":"DE","langname":"Deutsch"}]}]})")
            << QStringList{QStringLiteral("1/DE/Deutsch")};
        QTest::newRow("data not an array")
            << QByteArray(R"({"reader":0,"data":{"langs":[]}})") << QStringList();
        QTest::newRow("not JSON") << QByteArray("<html></html>") << QStringList();
        QTest::newRow("reader as text") << QByteArray(R"({"reader":"0","data":[]})") << QStringList();
        QTest::newRow("language ID as a number")
            << QByteArray(R"({"data":[{"langs":[{"langID":"1","name":"DE"},{"langID":1033,"name":"EN"}]}]})")
            << QStringList();
    }
    void languageAnswers() {
        QFETCH(QByteArray, body);
        CServerFixture fixture;
        QVERIFY(fixture.Started());
        fixture.Server().InjectFault("/autodown/listlang", StandInFault::Raw(200, body.toStdString()));
        static_cast<void>(ListLanguages(m_session)); // the list is what the case is about
        QTEST(LanguageList(m_session), "languages");
    }

    void languagesOfTheChosenSerialNumber() {
        CServerFixture fixture;
        QVERIFY(fixture.Started());
        QVERIFY(Login(QStringLiteral("mechanic"), QStringLiteral("wrench-1"), m_session).Succeeded());
        QVERIFY(ListLanguages(m_session).Succeeded());
        QCOMPARE(LanguageList(m_session),
                 (QStringList{QStringLiteral("1033/EN/English"), QStringLiteral("1031/DE/Deutsch")}));
        // Values the server issued go back as they are.
        m_session.token = QStringLiteral("t-1.x_y");
        m_session.selectedSn = QStringLiteral("B-2");
        static_cast<void>(ListLanguages(m_session)); // the query sent is what the case is about
        QCOMPARE(LanguageList(m_session), QStringList());
        QCOMPARE(fixture.Queries("/autodown/listlang"),
                 (QStringList{QStringLiteral("token=tok-mechanic&sns=A1&lang=&memberID=7"),
                              QStringLiteral("token=t-1.x_y&sns=B-2&lang=&memberID=7")}));
    }

    void languagesWithoutAnswerKeepTheList() {
        CServerFixture fixture;
        QVERIFY(fixture.Started());
        fixture.Stop();
        QVERIFY(!ListLanguages(m_session).Succeeded());
        QCOMPARE(LanguageList(m_session), kOldLanguages);
    }
};

ZELKA_TEST_MAIN(TestLoginCalls)
#include "test_login_calls.moc"
