// Hostile server answers and packages, end to end through zelka-update run as a program: whatever the
// names in them, nothing is written outside the card, the staging folder and the private temporary folder;
// no address but http and https is fetched; and no password shows in what the program prints or writes.

#include "support/cli_runner.h"
#include "support/package_fixture.h"
#include "support/server_fixture.h"
#include "support/test_support.h"

#include "core/startup.h"
#include "core/ui_strings.h"
#include "engine/activity_log.h"
#include "engine/package_cache.h"
#include "platform/temp_folder.h"
#include "server/http_transport.h"

#include "package_writer.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <memory>

namespace {

const char kPassword[] = "wrench-1";
const char kAlphaFile[] = "packages/ALPHA/V1.1.7z";

std::string Served(const char* file) {
    return std::string("/files/") + file;
}

// Every entry below folder (files, folders, links, none followed), relative to it.
QSet<QString> EntriesBelow(const QString& folder) {
    QSet<QString> entries;
    QDirIterator walk(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    while (walk.hasNext())
        entries.insert(QDir(folder).relativeFilePath(walk.next()));
    return entries;
}

// A 7z archive whose items carry exactly the names given (bsdtar stores whatever it is told to). A content
// starting with "->" makes the item a symbolic link to the rest.
std::string ArchiveWithNames(const QString& work, const QList<QPair<QString, QByteArray>>& items) {
    const QString source = work + QStringLiteral("/hostile-source");
    QDir(source).removeRecursively();
    QDir().mkpath(source);
    QStringList arguments{QStringLiteral("-P"), QStringLiteral("--format"), QStringLiteral("7zip"),
                          QStringLiteral("-cf"), work + QStringLiteral("/hostile.7z")};
    QStringList sources;
    for (int i = 0; i < items.size(); ++i) {
        const QString name = QStringLiteral("item%1").arg(i);
        if (items[i].second.startsWith("->"))
            QFile::link(QString::fromUtf8(items[i].second.mid(2)), source + QLatin1Char('/') + name);
        else
            WriteTestFile(source + QLatin1Char('/') + name, items[i].second);
        // A backslash in a replacement escapes the next character, so it is given twice.
        QString replacement = items[i].first;
        replacement.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
        arguments << QStringLiteral("-s") << QStringLiteral(",^%1$,%2,").arg(name, replacement);
        sources << name;
    }
    QFile::remove(work + QStringLiteral("/hostile.7z"));
    QProcess tool;
    tool.setWorkingDirectory(source);
    tool.start(QStringLiteral("bsdtar"), arguments + sources);
    if (!tool.waitForFinished(60000) || tool.exitCode() != 0)
        return std::string();
    return ReadTestFile(work + QStringLiteral("/hostile.7z")).toStdString();
}

std::string WithZero(const char* before, const char* after) {
    return std::string(before) + '\0' + after;
}

} // namespace

class TestHostileInputCli : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<CServerFixture> m_server;
    QString m_card;
    QString m_sentinel; // a package on the local disk that only a file address could fetch
    QString m_escapes;  // where absolute names in packages and answers point: inside the sandbox

    CliRun Run(const QStringList& arguments, const QProcessEnvironment& environment = {}) const {
        const QStringList standard{QStringLiteral("--server"), m_server->BaseUrl(),
                                   QStringLiteral("--user"),   QStringLiteral("mechanic"),
                                   QStringLiteral("--card"),   m_card};
        return RunProgram(QStringLiteral(ZELKA_CLI_PATH), standard + arguments, kPassword, QByteArray(),
                          environment);
    }

    static QString Precious() { return TestRootFolder() + QStringLiteral("/precious.txt"); }

    CCatalogueFixture HostileCatalogue() const {
        const QString work = TestRootFolder() + QStringLiteral("/packages");
        const QString outside = TestRootFolder() + QStringLiteral("/outside");
        CCatalogueFixture catalogue = CCatalogueFixture::Small();
        // Alpha's package extracts into the staging folder, three levels below the sandbox.
        catalogue.brands[0].versions[1].path = kAlphaFile;
        catalogue.brands[0].versions[1].bytes =
            ArchiveWithNames(work, {{QStringLiteral("CarDB/ALPHA/V1.1/data.EN"), "marker"},
                                    {QStringLiteral("../../../escape-7z-parent.txt"), "x"},
                                    {QStringLiteral("..\\..\\..\\escape-7z-backslash.txt"), "x"},
                                    {m_escapes + QStringLiteral("/escape-7z-absolute.txt"), "x"},
                                    {QStringLiteral("CarDB/ALPHA/V1.1/link"), "->" + outside.toUtf8()},
                                    {QStringLiteral("CarDB/ALPHA/V1.1/link/escape-7z-link.txt"), "x"},
                                    {QStringLiteral("CarDB/ALPHA/V1.1/uplink"), "->../../../../../../.."},
                                    {QStringLiteral("CarDB/ALPHA/V1.1/uplink/escape-7z-uplink.txt"), "x"}});
        // The launcher is a multi-file package installed straight onto the card, two levels below the
        // sandbox: plain members with hostile names, and a 7z member with hostile items for the console tool.
        const std::string toolArchive =
            ArchiveWithNames(work, {{QStringLiteral("../../escape-tool-parent.txt"), "x"},
                                    {m_escapes + QStringLiteral("/escape-tool-absolute.txt"), "x"},
                                    {QStringLiteral("toollink"), "->" + outside.toUtf8()},
                                    {QStringLiteral("toollink/escape-tool-link.txt"), "x"},
                                    {QStringLiteral("tool/ok.txt"), "fine"}});
        catalogue.packages[0].versions[0].bytes =
            MultiFilePackageBytes({{"plain.txt", "fine", {}},
                                   {"../../escape-member.txt", "x", {}},
                                   {"..\\..\\escape-member2.txt", "x", {}},
                                   {"/zelka-escape-member.txt", "x", {}},
                                   {"tool.7z", QByteArray::fromStdString(toolArchive), {}}})
                .toStdString();
        // A second common package that installs, so that the custom files are fetched.
        catalogue.packages[1] = {
            "Tools",
            9,
            {{"V1.0", "2022-02-02", SevenZipPackage(work, {{QStringLiteral("tools/t.txt"), "t"}}), {}}}};
        // Beta's package is a multi-file package whose 7z member, extracted by the console tool into the
        // staging folder, holds a link to a file on the computer: the copy onto the card must not follow it.
        const std::string betaArchive = ArchiveWithNames(
            work, {{QStringLiteral("CarDB/BETA/V2.0/data.EN"), "marker"},
                   {QStringLiteral("CarDB/BETA/V2.0/stolen.txt"), "->" + Precious().toUtf8()}});
        catalogue.brands[1].versions[0].bytes =
            MultiFilePackageBytes({{"beta.7z", QByteArray::fromStdString(betaArchive), {}}}).toStdString();
        // Version texts and brand paths that try to lead out of CarDB.
        catalogue.brands[1].versions.push_back({"../../../../escape-version", "2030-01-01", "v", {}});
        catalogue.brands[1].versions.push_back({"..\\..\\..\\escape-version2", "2030-01-01", "v", {}});
        catalogue.brands[1].versions.push_back({WithZero("V9", "/../../.."), "2030-01-01", "v", {}});
        catalogue.brands[1].versions.push_back({WithZero("..", ""), "2030-01-01", "v", {}});
        const std::string evilPackage = catalogue.brands[0].versions[1].bytes;
        for (const std::string& path :
             {std::string("../../escape-brand"), std::string("..\\..\\escape-brand2"),
              (m_escapes + QStringLiteral("/escape-brand3")).toStdString(), WithZero("..", "/x"),
              std::string("..")}) {
            catalogue.brands.push_back({"Evil", path, {{"V5.0", "2030-01-01", evilPackage, {}}}, {}});
        }
        // Custom files are fetched into the staging folder, three levels below the sandbox.
        catalogue.customFiles["A1"] = {
            {"../../../escape-custom.txt", "x"},
            {"..\\..\\..\\escape-custom2.txt", "x"},
            {(m_escapes + QStringLiteral("/escape-custom3.txt")).toStdString(), "x"},
            {WithZero("sys", "/../../../../escape-custom4.txt"), "x"},
            {"b.txt", "fine"}};
        return catalogue;
    }

private slots:
    void initTestCase() {
        LoadStringFile(QStringLiteral("en"));
        m_card = TestRootFolder() + QStringLiteral("/media/card");
        m_escapes = TestRootFolder() + QStringLiteral("/escapes");
        QVERIFY(QDir().mkpath(TestRootFolder() + QStringLiteral("/outside")));
        WriteTestFile(Precious(), "precious");
        m_server = std::make_unique<CServerFixture>(HostileCatalogue());
        QVERIFY(m_server->Started());
        m_sentinel = TestRootFolder() + QStringLiteral("/sentinel.7z");
        WriteTestFile(m_sentinel, QByteArray::fromStdString(
                                      SevenZipPackage(TestRootFolder() + QStringLiteral("/packages"),
                                                      {{QStringLiteral("CarDB/ALPHA/V1.1/data.EN"), "marker"},
                                                       {QStringLiteral("stolen.txt"), "stolen"}})));
    }

    void init() {
        QDir(m_card).removeRecursively();
        QVERIFY(QDir().mkpath(m_card));
        m_server->Server().ClearFaults();
        // Each case downloads its packages: a package kept from the case before would come at once.
        QVERIFY(ClearPackageCache());
    }

    void cleanupTestCase() { m_server.reset(); }

    void namesNeverLeadOutOfTheCardOrTheTemporaryFolder() {
        const QSet<QString> before = EntriesBelow(TestRootFolder());
        const CliRun run = Run({QStringLiteral("update")});
        // The launcher and Alpha fail (a member or an item cannot be written, so the package is not whole),
        // and nothing of them reaches the card; the tools with the custom files and Beta's harmless files
        // arrive, and the hostile brands and versions are not offered at all.
        QCOMPARE(run.status, 1);
        const QString failed = QStringLiteral("\t5\t") + LookupText("installfail");
        QCOMPARE(
            run.out,
            QStringList({QStringLiteral("package\tLauncher\t\tV3.0") + failed,
                         QStringLiteral("package\tTools\t\tV1.0\t3\t") + LookupText("upgragecomplete"),
                         QStringLiteral("brand\tAlpha\tALPHA\tV1.1") + failed,
                         QStringLiteral("brand\tBeta\tBETA\tV2.0\t3\t") + LookupText("upgragecomplete")}));

        const QString card = QDir(TestRootFolder()).relativeFilePath(m_card) + QLatin1Char('/');
        const QString temporary = QDir(TestRootFolder()).relativeFilePath(PrivateTempFolder());
        // The package cache, with the folders above it that it made.
        const QString cache =
            QDir(TestRootFolder())
                .relativeFilePath(QDir::cleanPath(PackageCacheFolder() + QStringLiteral("../..")));
        // The activity log, with the folders above it that it made.
        const QString state =
            QDir(TestRootFolder())
                .relativeFilePath(QDir::cleanPath(ActivityLogPath() + QStringLiteral("/../..")));
        QStringList outside;
        for (const QString& entry : EntriesBelow(TestRootFolder()) - before) {
            const bool inside = entry.startsWith(card) || entry == temporary ||
                                entry.startsWith(temporary + QLatin1Char('/')) || entry == cache ||
                                entry.startsWith(cache + QLatin1Char('/')) || entry == state ||
                                entry.startsWith(state + QLatin1Char('/'));
            if (!inside)
                outside << entry;
        }
        QVERIFY2(outside.isEmpty(), qPrintable(outside.join(QStringLiteral(", "))));
        // Whatever the names hold, the log has the update's line and one line a row.
        QCOMPARE(LastRunActivity().size(), 1 + run.out.size());
        QVERIFY(!QFileInfo::exists(QStringLiteral("/zelka-escape-member.txt")));
        QCOMPARE(EntriesBelow(TestRootFolder() + QStringLiteral("/outside")), QSet<QString>());
        // No link was made where files were written.
        for (const QString& folder : {m_card, PrivateTempFolder(), PackageCacheFolder()}) {
            QDirIterator walk(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                              QDirIterator::Subdirectories);
            while (walk.hasNext())
                QVERIFY2(!QFileInfo(walk.next()).isSymLink(), qPrintable(walk.filePath()));
        }
        // What was harmless arrived, but nothing of a package that failed.
        QVERIFY(!QFileInfo::exists(m_card + QStringLiteral("/plain.txt")));
        QVERIFY(QFileInfo::exists(m_card + QStringLiteral("/CarDB/BETA/V2.0/data.EN")));
        QCOMPARE(ReadTestFile(m_card + QStringLiteral("/b.txt")), QByteArray("fine"));
        // A link written as a plain file holds the link text, never what it points to.
        QVERIFY(!QFileInfo(m_card + QStringLiteral("/CarDB/BETA/V2.0/stolen.txt")).isSymLink());
        QVERIFY(ReadTestFile(m_card + QStringLiteral("/CarDB/BETA/V2.0/stolen.txt")) !=
                ReadTestFile(Precious()));
    }

    // Alpha's package address comes as something other than http or https, or redirects to it.
    void onlyHttpAddressesAreFetched_data() {
        QTest::addColumn<QByteArray>("faultPath");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");     // @ stands for the sentinel's path
        QTest::addColumn<QByteArray>("location"); // the same
        QTest::newRow("file address") << QByteArray("/autodown/getdownloadurl") << 200
                                      << QByteArray("{\"code\":0,\"data\":\"file://@\"}") << QByteArray();
        QTest::newRow("ftp address") << QByteArray("/autodown/getdownloadurl") << 200
                                     << QByteArray("{\"code\":0,\"data\":\"ftp://127.0.0.1:1/a.7z\"}")
                                     << QByteArray();
        QTest::newRow("redirect to a file")
            << QByteArray(Served(kAlphaFile).c_str()) << 302 << QByteArray() << QByteArray("file://@");
        QTest::newRow("redirect to ftp") << QByteArray(Served(kAlphaFile).c_str()) << 302 << QByteArray()
                                         << QByteArray("ftp://127.0.0.1:1/a.7z");
    }

    void onlyHttpAddressesAreFetched() {
        QFETCH(QByteArray, faultPath);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, location);
        const QByteArray sentinel = QFile::encodeName(m_sentinel);
        m_server->Server().InjectFault(faultPath.toStdString(),
                                       StandInFault::Raw(status, body.replace('@', sentinel).toStdString(),
                                                         location.replace('@', sentinel).toStdString()));
        const CliRun run = Run({QStringLiteral("update"), QStringLiteral("Alpha")});
        QCOMPARE(run.status, 1);
        QCOMPARE(run.out,
                 QStringList{QStringLiteral("brand\tAlpha\tALPHA\tV1.1\t4\t") + LookupText("downloadfail")});
        QCOMPARE(FilesBelow(m_card), QStringList());
        QCOMPARE(LeftoverTempFiles(), QStringList());
    }

    // The command line side of keeping passwords secret: with every trace line switched on, neither what
    // zelka-update prints (as text or JSON) nor any file it writes holds the password.
    void passwordNeverShows() {
        const QSet<QString> before = EntriesBelow(TestRootFolder());
        QProcessEnvironment traces;
        traces.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("*.debug=true"));
        QList<CliRun> runs;
        for (const QStringList& arguments : {QStringList{QStringLiteral("update")},
                                             QStringList{QStringLiteral("--json"), QStringLiteral("update")},
                                             QStringList{QStringLiteral("--json"), QStringLiteral("list")},
                                             QStringList{QStringLiteral("versions")}}) {
            runs << Run(arguments, traces);
        }
        // A refused login too, with a wrong password that must not show either.
        runs << RunProgram(QStringLiteral(ZELKA_CLI_PATH),
                           {QStringLiteral("--server"), m_server->BaseUrl(), QStringLiteral("--user"),
                            QStringLiteral("mechanic"), QStringLiteral("--json"),
                            QStringLiteral("languages")},
                           "spanner-9", QByteArray(), traces);
        QCOMPARE(runs.last().status, 3);
        const QList<QByteArray> forms{kPassword, UrlEncodeValue(QString::fromLatin1(kPassword)).toUtf8(),
                                      "spanner-9", UrlEncodeValue(QStringLiteral("spanner-9")).toUtf8()};
        for (const CliRun& run : runs) {
            QVERIFY(!run.err.isEmpty());
            const QByteArray printed = run.out.join(QLatin1Char('\n')).toUtf8() + run.err.toUtf8();
            for (const QByteArray& form : forms)
                QVERIFY2(!printed.contains(form), printed.constData());
        }
        // Every file the runs wrote or changed: the card, the temporary folder, the settings, the log.
        QStringList written = (EntriesBelow(TestRootFolder()) - before).values();
        written << QDir(TestRootFolder()).relativeFilePath(ActivityLogPath());
        written << QDir(TestRootFolder())
                       .relativeFilePath(QFileInfo(QStringLiteral(ZELKA_CLI_PATH)).path() +
                                         QStringLiteral("/option.ini"));
        QDirIterator config(TestRootFolder() + QStringLiteral("/config"), QDir::Files | QDir::Hidden,
                            QDirIterator::Subdirectories);
        while (config.hasNext())
            written << QDir(TestRootFolder()).relativeFilePath(config.next());
        for (const QString& file : written) {
            const QByteArray content = ReadTestFile(QDir(TestRootFolder()).filePath(file));
            for (const QByteArray& form : forms)
                QVERIFY2(!content.contains(form), qPrintable(file));
        }
    }
};

ZELKA_TEST_MAIN(TestHostileInputCli)
#include "test_hostile_input_cli.moc"
