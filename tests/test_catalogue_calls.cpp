#include "support/server_fixture.h"
#include "support/test_support.h"

#include "core/session.h"
#include "engine/card_store.h"
#include "engine/catalogue_model.h"
#include "platform/temp_folder.h"
#include "server/catalogue_calls.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <json/value.h>

// Test tables hold their cells as meta-types, so the result kind has to be declared as one before
// it can serve as a column in listOutcomes_data and be read back by QFETCH.
Q_DECLARE_METATYPE(CCallResult::Kind)

namespace {

using ListCall = CCallResult (*)(const CSession&, const QString&, Json::Value&);

// The names of the files below folder, relative to it, sorted.
QStringList FilesBelow(const QString& folder) {
    // Only files are listed, so an empty folder does not show; menuConfig therefore checks for the
    // sys folder separately. A folder that does not exist gives an empty list.
    QStringList files;
    const QDir base(folder);
    // Hidden files are included so that a stray dot file also makes a comparison fail.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << base.relativeFilePath(it.next());
    // The iterator promises no order, while the tests compare with fixed lists.
    files.sort();
    return files;
}

std::string JsonAnswer(const QString& text) {
    return text.toStdString();
}

} // namespace

class TestCatalogueCalls : public QObject {
    Q_OBJECT

private:
    // Ends in a slash, so the tests put relative names straight after it. It names a folder that
    // init has removed, not one that exists.
    QString m_staging;
    // A test may change it, as customFiles does with the serial number, because init replaces it
    // before the next test.
    CSession m_session;

    QString DownloadAddress(const QString& path) const {
        QString url;
        // The address alone tells: empty on any failure.
        static_cast<void>(GetDownloadUrl(m_session, path, url));
        return url;
    }
    bool MenuConfig(const QString& code, const QString& staging) const {
        return GetMenuConfig(m_session, 9, code, staging).Succeeded();
    }
    bool CustomFiles(const QString& staging) const { return GetCustomFiles(m_session, staging).Succeeded(); }

    // The package files the server was asked for, in order.
    static QStringList FileRequests(CServerFixture& fixture) {
        // Looks only at requests whose path begins with "/files/", which leaves out the
        // "/autodown/" calls in the same log. The prefix has 7 characters, so
        // "/files/custom/A1/b.txt" is returned as "custom/A1/b.txt".
        QStringList paths;
        for (const StandInRequest& request : fixture.Server().RequestLog()) {
            if (request.path.rfind("/files/", 0) == 0)
                paths << QString::fromStdString(request.path.substr(7));
        }
        return paths;
    }

private slots:
    void init() {
        m_session = SessionWithEmptyCard();
        m_staging = PrivateTempFolder() + QStringLiteral("BremSD/");
        // The folder is removed and not made again. The calls under test have to create what they
        // need, and a file from an earlier test cannot make a later one pass.
        QDir(m_staging).removeRecursively();
    }

    void cleanup() {
        // No answer or download file outlives its call.
        QCOMPARE(LeftoverTempFiles(), QStringList());
    }

    // Both list calls must sort the same seven situations into the same kinds, so one table serves
    // both. An answer that arrives but has the wrong shape counts as Unreadable, which is kept
    // apart from a refusal by code and from no answer.
    void listOutcomes_data() {
        QTest::addColumn<bool>("catalogue"); // else the common files list
        QTest::addColumn<int>("fault");      // -1: none; 0: server stopped; 1: code; 2: not JSON; 3: HTTP 500
                                             // page; 4: "code" as text; 5: "data" an object
        QTest::addColumn<CCallResult::Kind>("outcome");
        for (const bool catalogue : {true, false}) {
            // Goes in front of each row name, giving "catalogue refused" and "common files
            // refused", so a failing row tells which call it was.
            const char* call = catalogue ? "catalogue " : "common files ";
            QTest::addRow("%slisted", call) << catalogue << -1 << CCallResult::Kind::Done;
            QTest::addRow("%sno server", call) << catalogue << 0 << CCallResult::Kind::NoAnswer;
            QTest::addRow("%srefused", call) << catalogue << 1 << CCallResult::Kind::Refused;
            QTest::addRow("%snot JSON", call) << catalogue << 2 << CCallResult::Kind::Unreadable;
            QTest::addRow("%serror page", call) << catalogue << 3 << CCallResult::Kind::Unreadable;
            QTest::addRow("%scode as text", call) << catalogue << 4 << CCallResult::Kind::Unreadable;
            QTest::addRow("%sdata no array", call) << catalogue << 5 << CCallResult::Kind::Unreadable;
        }
    }
    void listOutcomes() {
        QFETCH(bool, catalogue);
        QFETCH(int, fault);
        QFETCH(CCallResult::Kind, outcome);
        CServerFixture fixture;
        QVERIFY(fixture.Started());
        // Must name the endpoint of the call picked further down; a fault set on the other path
        // would not touch it and the row would test nothing.
        const std::string path = catalogue ? "/autodown/listinfo" : "/autodown/getfile4member";
        switch (fault) {
        case 0:
            // The server is stopped only after its start was checked, so the missing answer comes
            // from this step and not from a failed start.
            fixture.Stop();
            break;
        case 1:
            fixture.Server().InjectFault(path, StandInFault::Code(4001));
            break;
        case 2:
            fixture.Server().InjectFault(path, StandInFault::NotJson());
            break;
        case 3:
            fixture.Server().InjectFault(path, StandInFault::HttpError(500));
            break;
        case 4:
            fixture.Server().InjectFault(path, StandInFault::WrongType());
            break;
        case 5:
            // The code is 0 and the JSON is valid, so only the type of "data" can make the answer
            // unreadable.
            fixture.Server().InjectFault(path, StandInFault::Raw(200, R"({"code":0,"data":{"path":"X"}})"));
            break;
        }
        const ListCall call = catalogue ? &ListCatalogue : &ListCommonFiles;
        // Starts as an object on purpose: the isArray check below then proves that the call
        // replaced the value, on failure as well as on success.
        Json::Value entries(Json::objectValue);
        QCOMPARE(call(m_session, QStringLiteral("1033"), entries).kind, outcome);
        QVERIFY(entries.isArray());
        // The default catalogue has two records for either call. After a failure the array must be
        // empty, so a caller can loop over it without looking at the result first.
        QCOMPARE(int(entries.size()), outcome == CCallResult::Kind::Done ? 2 : 0);
    }

    void listQueriesAndRecords() {
        CServerFixture fixture;
        QVERIFY(fixture.Started());
        Json::Value entries;
        QVERIFY(ListCatalogue(m_session, QStringLiteral("1033"), entries).Succeeded());
        QCOMPARE(fixture.Queries("/autodown/listinfo"),
                 QStringList{QStringLiteral("token=tok-mechanic&sns=A1&langId=1033&region=2")});
        CBrand brand;
        QVERIFY(CBrand::FromEntry(entries[0], m_session, brand));
        QCOMPARE(brand.m_name, QStringLiteral("Alpha"));
        QCOMPARE(brand.m_serverVersions.first().m_version, QStringLiteral("V1.1"));

        QVERIFY(ListCommonFiles(m_session, QStringLiteral("1031"), entries).Succeeded());
        QCOMPARE(
            fixture.Queries("/autodown/getfile4member"),
            QStringList{QStringLiteral("token=tok-mechanic&sns=A1&fileFolderType=0&region=2&langId=1031")});
        CCommonPackage package;
        for (const Json::Value& entry : entries)
            QVERIFY(CCommonPackage::FromEntry(entry, package));
        QCOMPARE(package.m_productInfoId, 9); // the last package's
    }

    void downloadAddress() {
        CServerFixture fixture;
        QVERIFY(fixture.Started());
        QCOMPARE(DownloadAddress(QStringLiteral("packages/BETA/V2.0.bin")),
                 fixture.BaseUrl() + QStringLiteral("/files/packages/BETA/V2.0.bin"));
        QCOMPARE(fixture.Queries("/autodown/getdownloadurl"),
                 QStringList{QStringLiteral("path=packages/BETA/V2.0.bin&region=2")});
        QCOMPARE(DownloadAddress(QStringLiteral("packages/none.bin")), QString()); // refused
        // A '%' in a server-issued value goes out as it is, never taken for a placeholder.
        DownloadAddress(QStringLiteral("pkg/a%20b%1.bin"));
        // The log by now holds the accepted, the refused and this query, hence the last one is
        // taken.
        QCOMPARE(fixture.Queries("/autodown/getdownloadurl").last(),
                 QStringLiteral("path=pkg/a%20b%1.bin&region=2"));
        // Code 0 with a number as "data" reports success but gives no address, and must end like a
        // refusal, with an empty text.
        fixture.Server().InjectFault("/autodown/getdownloadurl",
                                     StandInFault::Raw(200, R"({"code":0,"data":5})"));
        QCOMPARE(DownloadAddress(QStringLiteral("packages/BETA/V2.0.bin")), QString());
    }

    void downloadVersion() {
        CServerFixture fixture;
        QVERIFY(fixture.Started());
        Json::Value entries;
        QVERIFY(ListCatalogue(m_session, QStringLiteral("1033"), entries).Succeeded());
        CBrand brand;
        QVERIFY(CBrand::FromEntry(entries[0], m_session, brand));
        const QString file = TestRootFolder() + QStringLiteral("/download.bin");

        QVERIFY(brand.DownloadVersion(m_session, QStringLiteral("V1.0"), file));
        QCOMPARE(ReadTestFile(file), QByteArray("package ALPHA V1.0"));
        QCOMPARE(brand.m_serverVersions.last().m_downloadUrl,
                 fixture.BaseUrl() + QStringLiteral("/files/packages/ALPHA/V1.0.bin"));

        // The version text must match exactly; a miss touches nothing.
        fixture.Server().ClearRequestLog();
        QVERIFY(!brand.DownloadVersion(m_session, QStringLiteral("v1.0"), file));
        QCOMPARE(ReadTestFile(file), QByteArray("package ALPHA V1.0"));
        QVERIFY(fixture.Server().RequestLog().empty());

        QVERIFY(brand.DownloadVersion(m_session, QString(), file)); // the newest
        QCOMPARE(ReadTestFile(file), QByteArray("package ALPHA V1.1"));

        QVERIFY(!CBrand().DownloadVersion(m_session, QString(), file));
        QVERIFY(QFileInfo::exists(file));
    }

    void downloadAddressForms_data() {
        QTest::addColumn<QString>("address"); // %1: the server's base without scheme
        QTest::addColumn<bool>("fetched");
        QTest::newRow("without scheme") << QStringLiteral("%1/files/packages/BETA/V2.0.bin") << true;
        QTest::newRow("with scheme") << QStringLiteral("http://%1/files/packages/BETA/V2.0.bin") << true;
        QTest::newRow("file address") << QStringLiteral("file:///etc/passwd?http") << false;
        QTest::newRow("empty") << QString() << false;
    }
    void downloadAddressForms() {
        QFETCH(QString, address);
        QFETCH(bool, fetched);
        CServerFixture fixture;
        QVERIFY(fixture.Started());
        const QString host = fixture.BaseUrl().mid(int(qstrlen("http://")));
        const QString answer = QStringLiteral(R"({"code":0,"data":"%1"})")
                                   .arg(QString(address).replace(QStringLiteral("%1"), host));
        fixture.Server().InjectFault("/autodown/getdownloadurl", StandInFault::Raw(200, JsonAnswer(answer)));
        const QString file = TestRootFolder() + QStringLiteral("/download.bin");
        WriteTestFile(file, "an older download");
        CPackageVersion version;
        version.m_path = QStringLiteral("packages/BETA/V2.0.bin");
        QCOMPARE(version.Download(m_session, file).fetched, fetched);
        QCOMPARE(ReadTestFile(file), fetched ? QByteArray("package BETA V2.0") : QByteArray());
        QCOMPARE(QFileInfo::exists(file), fetched);
    }

    void menuConfig_data() {
        QTest::addColumn<QByteArray>("config"); // the file's bytes; empty with refused: the server refuses
        QTest::addColumn<bool>("refused");
        QTest::addColumn<bool>("fetched");
        QTest::newRow("XML declaration")
            << QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<menu/>\n") << false << true;
        QTest::newRow("encoding on a later line")
            << QByteArray("<menu>\n<!-- encoding -->\n</menu>") << false << false;
        QTest::newRow("letter case counts")
            << QByteArray("<?xml version=\"1.0\" ENCODING=\"utf-8\"?>") << false << false;
        QTest::newRow("empty file") << QByteArray() << false << false;
        QTest::newRow("code 1") << QByteArray() << true << false;
    }
    void menuConfig() {
        QFETCH(QByteArray, config);
        QFETCH(bool, refused);
        QFETCH(bool, fetched);
        CCatalogueFixture catalogue = CCatalogueFixture::Small();
        catalogue.menuConfigs["en"] = config.toStdString();
        CServerFixture fixture(catalogue);
        QVERIFY(fixture.Started());
        if (refused)
            fixture.Server().InjectFault("/autodown/getmenuconfig", StandInFault::Code(1));
        QCOMPARE(MenuConfig(QStringLiteral("en"), m_staging), fetched);
        QCOMPARE(fixture.Queries("/autodown/getmenuconfig"),
                 QStringList{QStringLiteral("productInfoID=9&region=2&lang=en")});
        // The file that arrived stays, whether or not it passed the test; a refusal makes no folder.
        QCOMPARE(FilesBelow(m_staging),
                 refused ? QStringList() : QStringList{QStringLiteral("sys/en/config.xml")});
        QCOMPARE(QFileInfo::exists(m_staging + QStringLiteral("sys")), !refused);
        if (!refused)
            QCOMPARE(ReadTestFile(m_staging + QStringLiteral("sys/en/config.xml")), config);
    }

    void menuConfigAddressForms() {
        CServerFixture fixture;
        QVERIFY(fixture.Started());
        // An address without scheme is trimmed and fetched over http.
        const QString host = fixture.BaseUrl().mid(int(qstrlen("http://")));
        // In this raw string \n stays two characters and becomes a line break only when the JSON
        // is parsed, so the address has blanks in front and white space behind.
        const QString answer =
            QStringLiteral(R"({"code":0,"data":"  %1/files/menu/en/config.xml \n"})").arg(host);
        fixture.Server().InjectFault("/autodown/getmenuconfig", StandInFault::Raw(200, JsonAnswer(answer)));
        QVERIFY(MenuConfig(QStringLiteral("en"), m_staging));
        // A language code that would lead out of the staging folder is refused before any call.
        fixture.Server().ClearRequestLog();
        // Put below sys, this code would climb from sys to the staging folder and from there to
        // its parent, ending in a folder x beside the staging folder.
        QVERIFY(!MenuConfig(QStringLiteral("../../x"), m_staging));
        QVERIFY(fixture.Server().RequestLog().empty());
        // No answer at all.
        fixture.Stop();
        QVERIFY(!MenuConfig(QStringLiteral("de"), m_staging));
        // The failed call for "de" adds nothing and leaves the file fetched earlier for "en"
        // alone.
        QCOMPARE(FilesBelow(m_staging), QStringList{QStringLiteral("sys/en/config.xml")});
    }

    // The answer maps each file's name to its address. The name decides the place below the
    // staging folder, so custom/A1/sys/a.bin on the server is stored as sys/a.bin.
    void customFiles() {
        CServerFixture fixture;
        QVERIFY(fixture.Started());
        QVERIFY(CustomFiles(m_staging));
        QCOMPARE(fixture.Queries("/autodown/downcustom"), QStringList{QStringLiteral("sn=A1&region=2")});
        // Ascending byte order of the names: b.txt before sys/a.bin.
        QCOMPARE(FileRequests(fixture),
                 QStringList({QStringLiteral("custom/A1/b.txt"), QStringLiteral("custom/A1/sys/a.bin")}));
        QCOMPARE(FilesBelow(m_staging), QStringList({QStringLiteral("b.txt"), QStringLiteral("sys/a.bin")}));
        QCOMPARE(ReadTestFile(m_staging + QStringLiteral("sys/a.bin")), QByteArray("custom a"));
        QCOMPARE(ReadTestFile(m_staging + QStringLiteral("b.txt")), QByteArray("custom b"));

        // A serial number without custom files has nothing to fetch.
        m_session.selectedSn = QStringLiteral("B2");
        // Nothing to fetch counts as success, unlike the refusal and the wrongly typed answer that
        // follow for the same serial number.
        QVERIFY(CustomFiles(m_staging));
        fixture.Server().InjectFault("/autodown/downcustom", StandInFault::Code(4001));
        QVERIFY(!CustomFiles(m_staging));
        // A list has no names to store files under, so it is a failure and not an empty set of
        // files.
        fixture.Server().InjectFault("/autodown/downcustom",
                                     StandInFault::Raw(200, R"({"code":0,"data":["a"]})"));
        QVERIFY(!CustomFiles(m_staging));
    }

    void hostileCustomFiles() {
        CServerFixture fixture;
        QVERIFY(fixture.Started());
        // This address really works, so names given it can fail only because of the name itself.
        const QString good = fixture.BaseUrl() + QStringLiteral("/files/custom/A1/b.txt");
        // Written without a raw string: moc reads "//" inside a multi-line raw string as a comment.
        const QString answer =
            QStringLiteral("{\"code\":0,\"data\":{\"../escaped.txt\":\"%1\", \"/abs.txt\":\"%1\", "
                           "\"sys\\\\..\\\\..\\\\back.txt\":\"%1\", \"z.txt\":\"file:///etc/hostname\", "
                           "\"n.txt\":7, \"ok\\\\nested.txt\":\"%1\"}}")
                .arg(good);
        // Once C++ and JSON have undone their escapes, the third name reads sys\..\..\back.txt,
        // which climbs out of the staging folder if backslashes separate folders. They do count as
        // separators: ok\nested.txt is expected as ok/nested.txt. The entries z.txt and n.txt have
        // harmless names but a file address and a number in place of a web address.
        fixture.Server().InjectFault("/autodown/downcustom", StandInFault::Raw(200, JsonAnswer(answer)));
        // Besides hiding the message, QTest fails the test if it never comes, so these three lines
        // also demand that each dropped name is logged.
        QTest::ignoreMessage(QtDebugMsg,
                             QRegularExpression(QStringLiteral("^custom files: \"\\.\\./escaped")));
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^custom files: \"/abs")));
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^custom files: \"sys.*back")));
        // One entry that could not be stored makes the whole call fail, even though others were
        // fetched.
        QVERIFY(!CustomFiles(m_staging));
        // The sound names are still fetched, and nothing lands outside the staging folder.
        QCOMPARE(FilesBelow(m_staging), QStringList{QStringLiteral("ok/nested.txt")});
        // Looks one level higher, because ../escaped.txt and back.txt would land beside the
        // staging folder, where the check above does not see them.
        QCOMPARE(FilesBelow(PrivateTempFolder()), QStringList{QStringLiteral("BremSD/ok/nested.txt")});
        QVERIFY(!QFileInfo::exists(QStringLiteral("/abs.txt")));
    }

    // With an empty folder text, a relative name such as sys/en/config.xml would be taken from the
    // process's current folder. Both calls must fail before they send a request.
    void noStagingFolderFetchesNothing() {
        CServerFixture fixture;
        QVERIFY(fixture.Started());
        QVERIFY(!CustomFiles(QString()));
        QVERIFY(!MenuConfig(QStringLiteral("en"), QString()));
        QVERIFY(fixture.Server().RequestLog().empty());
    }
};

// The class is defined in a source file, so the output of moc has to be included after it, as the
// next line does.
ZELKA_TEST_MAIN(TestCatalogueCalls)
#include "test_catalogue_calls.moc"
