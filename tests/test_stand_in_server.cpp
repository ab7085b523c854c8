#include "support/server_fixture.h"
#include "support/test_support.h"

#include "platform/temp_folder.h"
#include "server/http_transport.h"

#include <json/writer.h>

// The stand-in server is what every later network test stands on: these check that it speaks the protocol
// from a fixture catalogue and that its faults look as they say.
class TestStandInServer : public QObject {
    Q_OBJECT

private:
    static Json::Value Call(const char* path, const QString& query) {
        Json::Value answer;
        if (!CallServer(QLatin1String(path), query, QStringLiteral("test"), answer).Succeeded()) {
            answer = Json::Value(Json::objectValue);
            answer["callFailed"] = true;
        }
        return answer;
    }

    static std::string ToText(const Json::Value& value) {
        Json::StreamWriterBuilder builder;
        builder["indentation"] = "";
        return Json::writeString(builder, value);
    }

    // Downloads what an address answer points to.
    static QByteArray Fetch(const Json::Value& address) {
        const QString file = PrivateTempFolder() + QStringLiteral("fetched.bin");
        const bool ok = DownloadToFile(QString::fromStdString(address.asString()), file);
        const QByteArray bytes = ok ? ReadTestFile(file) : QByteArray("download failed");
        QFile::remove(file);
        return bytes;
    }

private slots:
    void cleanup() { QCOMPARE(LeftoverTempFiles(), QStringList()); }

    void servesTheCatalogue() {
        CServerFixture fixture;
        QVERIFY(fixture.Started());
        const Json::Value login =
            Call("/autodown/login?", QStringLiteral("memberAccount=mechanic&password=wrench%2D1"));
        QCOMPARE(login["data"]["token"].asString(), std::string("tok-mechanic"));
        QCOMPARE(login["data"]["user"]["email"].asString(), std::string("mechanic@example.test"));

        const Json::Value brands =
            Call("/autodown/listinfo?", QStringLiteral("token=tok-mechanic&sns=A1&langId=1033&region=2"));
        QCOMPARE(brands["data"].size(), 2u);
        const Json::Value& alpha = brands["data"][0];
        QCOMPARE(alpha["carKindName"].asString(), std::string("Alpha"));
        QCOMPARE(alpha["path"].asString(), std::string("ALPHA"));
        QCOMPARE(alpha["carKindFiles"][1]["publishTime"].asString(), std::string("2020-03-04"));
        const QString versionPath = QString::fromStdString(alpha["carKindFiles"][0]["path"].asString());
        const Json::Value address = Call("/autodown/getdownloadurl?",
                                         QStringLiteral("path=") + versionPath + QStringLiteral("&region=2"));
        QCOMPARE(Fetch(address["data"]), QByteArray("package ALPHA V1.0"));

        const Json::Value packages =
            Call("/autodown/getfile4member?",
                 QStringLiteral("token=tok-mechanic&sns=A1&fileFolderType=0&region=2&langId=1033"));
        QCOMPARE(packages["data"][1]["name"].asString(), std::string("ecudata"));
        QCOMPARE(packages["data"][1]["productInfoID"].asInt(), 9);

        const Json::Value menu =
            Call("/autodown/getmenuconfig?", QStringLiteral("productInfoID=9&region=2&lang=en"));
        QVERIFY(Fetch(menu["data"]).startsWith("<?xml version=\"1.0\" encoding=\"utf-8\"?>"));
        QCOMPARE(Call("/autodown/getmenuconfig?", QStringLiteral("productInfoID=9&region=2&lang=de"))["code"]
                     .asInt(),
                 4044);

        const Json::Value custom = Call("/autodown/downcustom?", QStringLiteral("sn=A1&region=2"));
        QCOMPARE(custom["data"].getMemberNames(), (std::vector<std::string>{"b.txt", "sys/a.bin"}));
        QCOMPARE(Fetch(custom["data"]["sys/a.bin"]), QByteArray("custom a"));

        // Only the files the catalogue names are served.
        QCOMPARE(Fetch(Json::Value(fixture.Server().BaseUrl() + "/files/../catalogue.json")),
                 QByteArray("download failed"));
        QCOMPARE(Fetch(Json::Value(fixture.Server().BaseUrl() + "/files/catalogue.json")),
                 QByteArray("download failed"));
    }

    void accountCalls_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("code");
        QTest::newRow("name taken") << QStringLiteral("/autodown/updateuser?")
                                    << QStringLiteral("memberID=7&memberAccount=owner") << 4004;
        QTest::newRow("e-mail without at sign")
            << QStringLiteral("/autodown/updateuser?") << QStringLiteral("memberID=7&email=a%2Eb") << 4050;
        QTest::newRow("contact data changed") << QStringLiteral("/autodown/updateuser?")
                                              << QStringLiteral("memberID=7&phone=1%202&address=x") << 0;
        QTest::newRow("wrong old password")
            << QStringLiteral("/autodown/resetPassword?")
            << QStringLiteral("memberID=7&password=newpass&oldPassword=bad") << 4007;
        QTest::newRow("new password too short")
            << QStringLiteral("/autodown/resetPassword?")
            << QStringLiteral("memberID=7&password=ab&oldPassword=wrench%2D1") << 4009;
        QTest::newRow("reset by a member who is no dealer")
            << QStringLiteral("/autodown/resetPasswordbytrader?") << QStringLiteral("memberID=8&sn=B2")
            << 4055;
        QTest::newRow("reset of an unknown scanner") << QStringLiteral("/autodown/resetPasswordbytrader?")
                                                     << QStringLiteral("memberID=7&sn=ZZ") << 3007;
        QTest::newRow("reset of a scanner without owner")
            << QStringLiteral("/autodown/resetPasswordbytrader?") << QStringLiteral("memberID=7&sn=A1")
            << 4007;
    }
    void accountCalls() {
        QFETCH(QString, path);
        QFETCH(QString, query);
        QFETCH(int, code);
        CServerFixture fixture;
        QVERIFY(fixture.Started());
        QCOMPARE(Call(path.toLatin1().constData(), query)["code"].asInt(), code);
    }

    void accountChangesShowOnTheAccountPage() {
        CServerFixture fixture;
        QVERIFY(fixture.Started());
        QCOMPARE(Call("/autodown/resetPasswordbytrader?", QStringLiteral("memberID=7&sn=B2"))["code"].asInt(),
                 0);
        QCOMPARE(
            Call("/autodown/login?", QStringLiteral("memberAccount=owner&password=123456"))["code"].asInt(),
            0);
        QCOMPARE(Call("/autodown/updateuser?", QStringLiteral("memberID=8&address=3%20New%20Road"))["code"]
                     .asInt(),
                 0);
        const QByteArray page = Fetch(Json::Value(fixture.Server().BaseUrl() + "/en/user?id=2"));
        QVERIFY(page.contains(R"(id="id_address" value="3 New Road")"));
        QVERIFY(page.contains(R"(id="id_contact" value="owner")"));
    }

    void faultsLookAsTheySay() {
        CServerFixture fixture;
        QVERIFY(fixture.Started());
        StandInFault once = StandInFault::Code(4000);
        once.times = 1;
        fixture.Server().InjectFault("/autodown/listlang", once);
        fixture.Server().InjectFault("/autodown/login", StandInFault::WrongType());
        const QString languages = QStringLiteral("token=tok-mechanic&sns=A1&lang=&memberID=7");
        QCOMPARE(ToText(Call("/autodown/listlang?", languages)), std::string(R"({"reader":4000})"));
        QCOMPARE(Call("/autodown/listlang?", languages)["reader"].asInt(), 0);
        const Json::Value login =
            Call("/autodown/login?", QStringLiteral("memberAccount=mechanic&password=wrench%2D1"));
        QCOMPARE(login["code"].asString(), std::string("0"));
        QCOMPARE(login["data"]["token"].asString(), std::string("tok-mechanic"));
        fixture.Server().ClearFaults();
        QCOMPARE(Call("/autodown/login?", QStringLiteral("memberAccount=x&password=y"))["code"].asInt(),
                 4000);
    }
};

ZELKA_TEST_MAIN(TestStandInServer)
#include "test_stand_in_server.moc"
