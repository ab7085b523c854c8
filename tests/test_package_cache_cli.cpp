// The package cache and resumed downloads as users meet them through zelka-update: a second card from the
// same packages, a line that drops half-way, a run killed half-way, a package that changed on the server, a
// server that knows no ranges, a damaged package, a small cache, two runs at once. Each case checks what the
// server sent (its request log) and what reached the card.

#include "support/cli_runner.h"
#include "support/fault_fixture.h"
#include "support/package_fixture.h"
#include "support/server_fixture.h"
#include "support/test_support.h"

#include "core/ui_strings.h"
#include "engine/download_meter.h"
#include "engine/package_cache.h"
#include "platform/temp_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <csignal>
#include <memory>

namespace {

const char kPassword[] = "wrench-1";

struct CTypedBrand {
    const char* name;
    const char* path;
};
const CTypedBrand kAurora{"Aurora", "AURORA"};
const CTypedBrand kBolide{"Bolide", "BOLIDE"};

// Each brand's package holds this many incompressible bytes, so that half of it is a real saving.
constexpr int kPayloadFiles = 500;
constexpr int kPayloadFileBytes = 1024;

Files BrandFiles(const CTypedBrand& brand, quint32 seed = 0) {
    return NoisyBrandFiles(QString::fromUtf8(brand.path), QStringLiteral("V1.0"), kPayloadFiles,
                           kPayloadFileBytes, seed);
}

QString PackagePath(const CTypedBrand& brand) {
    return QStringLiteral("packages/%1/V1.0.7z").arg(QString::fromUtf8(brand.path));
}

std::string RequestPath(const CTypedBrand& brand) {
    return "/files/" + PackagePath(brand).toStdString();
}

} // namespace

class TestPackageCacheCli : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<CServerFixture> m_server;
    QString m_program;
    QString m_cardA;
    QString m_cardB;
    QString m_work;
    qint64 m_packageBytes = 0; // of Aurora's package as the server has it at the start of each case

    QStringList Standard(const QString& card) const {
        return {QStringLiteral("--server"), m_server->BaseUrl(),      QStringLiteral("--user"),
                QStringLiteral("mechanic"), QStringLiteral("--card"), card};
    }

    CliRun Update(const QString& card, std::initializer_list<CTypedBrand> brands) const {
        QStringList arguments = Standard(card) << QStringLiteral("update");
        for (const CTypedBrand& brand : brands)
            arguments << QString::fromUtf8(brand.name);
        return RunProgram(m_program, arguments, kPassword);
    }

    CliRun Cache(const QStringList& arguments) const {
        return RunProgram(m_program, QStringList{QStringLiteral("cache")} + arguments, kPassword);
    }

    void Start(QProcess& process, const QString& card, const CTypedBrand& brand) const {
        process.setProcessEnvironment(EnvironmentWithPassword(kPassword));
        process.start(m_program, Standard(card) << QStringLiteral("update") << QString::fromUtf8(brand.name));
        QVERIFY(process.waitForStarted());
    }

    void WriteSettings(const QByteArray& lines) const {
        WriteTestFile(QFileInfo(m_program).absolutePath() + QStringLiteral("/option.ini"),
                      "[SERVER]\n" + lines);
    }

    // Puts a package of other content (or other bytes altogether) where the server serves the brand's.
    void ReplacePackage(const CTypedBrand& brand, const QByteArray& bytes) const {
        WriteTestFile(m_server->CatalogueFolder() + QLatin1Char('/') + PackagePath(brand), bytes);
    }

    QByteArray Package(const CTypedBrand& brand, quint32 seed = 0) const {
        return QByteArray::fromStdString(SevenZipPackage(m_work, BrandFiles(brand, seed)));
    }

    // The answers to the requests for a brand's package, in order.
    std::vector<StandInRequest> PackageRequests(const CTypedBrand& brand) const {
        std::vector<StandInRequest> requests;
        for (const StandInRequest& request : m_server->Server().RequestLog()) {
            if (request.path == RequestPath(brand))
                requests.push_back(request);
        }
        return requests;
    }

    void VerifyCardHolds(const QString& card, const Files& expected) const {
        QCOMPARE(FilesBelow(card), expected.keys());
        QCOMPARE(FilesDiffering(card, expected), QStringList());
    }

private slots:
    void initTestCase() {
        LoadStringFile(QStringLiteral("en"));
        m_work = TestRootFolder() + QStringLiteral("/packages");
        CCatalogueFixture catalogue = CCatalogueFixture::Small();
        catalogue.brands.clear();
        for (const CTypedBrand& brand : {kAurora, kBolide})
            catalogue.brands.push_back({brand.name,
                                        brand.path,
                                        {{"V1.0", "2024-01-01", SevenZipPackage(m_work, BrandFiles(brand)),
                                          PackagePath(brand).toStdString()}},
                                        {}});
        QVERIFY(catalogue.brands[0].versions[0].bytes.size() > size_t(kPayloadFiles * kPayloadFileBytes));
        m_server = std::make_unique<CServerFixture>(catalogue);
        QVERIFY(m_server->Started());
        const QString folder = TestRootFolder() + QStringLiteral("/cli");
        QVERIFY(QDir().mkpath(folder));
        m_program = folder + QStringLiteral("/zelka-update");
        QVERIFY(QFile::copy(QStringLiteral(ZELKA_CLI_PATH), m_program));
    }

    void init() {
        m_cardA = TestRootFolder() + QStringLiteral("/cardA");
        m_cardB = TestRootFolder() + QStringLiteral("/cardB");
        for (const QString& folder : {m_cardA, m_cardB}) {
            QDir(folder).removeRecursively();
            QVERIFY(QDir().mkpath(folder));
        }
        WriteSettings({});
        QVERIFY(ClearPackageCache());
        // A 7z archive of the same files differs a little from one making to the next.
        const QByteArray sound = Package(kAurora);
        ReplacePackage(kAurora, sound);
        m_packageBytes = sound.size();
        m_server->Server().ClearFaults();
        m_server->Server().SetFileSendRate(0);
        m_server->Server().SetRangesAndValidatorsIgnored(false);
        m_server->Server().SetIfRangeIgnored(false);
        m_server->Server().ClearRequestLog();
    }

    void cleanup() { QCOMPARE(LeftoverTempFiles(), QStringList()); }

    void cleanupTestCase() { m_server.reset(); }

    // A dealer's second card with the same brands: the server is only asked whether the packages changed
    // (304, no body), and the card comes out byte for byte like the first.
    void secondCardTransfersNoPackageBody() {
        const CliRun first = Update(m_cardA, {kAurora, kBolide});
        QVERIFY2(first.status == 0, qPrintable(first.err));
        m_server->Server().ClearRequestLog();
        const CliRun second = Update(m_cardB, {kAurora, kBolide});
        QVERIFY2(second.status == 0, qPrintable(second.err));
        for (const CTypedBrand& brand : {kAurora, kBolide}) {
            const std::vector<StandInRequest> requests = PackageRequests(brand);
            QCOMPARE(requests.size(), size_t(1));
            QCOMPARE(requests[0].status, 304);
            QCOMPARE(requests[0].bodyBytes, int64_t(0));
            QVERIFY(!requests[0].headers.at("if-none-match").empty());
        }
        Files expected = BrandFiles(kAurora);
        expected.insert(BrandFiles(kBolide));
        VerifyCardHolds(m_cardA, expected);
        VerifyCardHolds(m_cardB, expected);
    }

    // A line that drops half-way, or a run killed (SIGKILL) half-way: the next run asks only for the rest,
    // says that it resumed, and the card comes out whole; both runs together cost little more than the
    // package.
    void cutDownloadResumes_data() {
        QTest::addColumn<bool>("killed");
        QTest::newRow("connection dropped") << false;
        QTest::newRow("run killed") << true;
    }
    void cutDownloadResumes() {
        QFETCH(bool, killed);
        int64_t sentBefore = 0;
        if (killed) {
            // About eight seconds for the package.
            m_server->Server().SetFileSendRate(64 * 1024);
            QProcess process;
            Start(process, m_cardA, kAurora);
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(CachedDownloadPart()).size() > m_packageBytes / 2, 30000);
            QCOMPARE(::kill(pid_t(process.processId()), SIGKILL), 0);
            QVERIFY(process.waitForFinished(10000));
            sentBefore = QFileInfo(CachedDownloadPart()).size();
            // What the killed run left in the temporary folder is not the cache's business.
            QVERIFY(QDir(PrivateTempFolder()).removeRecursively());
            m_server->Server().SetFileSendRate(0);
        } else {
            StandInFault cut = StandInFault::CutShort(int(m_packageBytes / 2));
            cut.times = 1;
            m_server->Server().InjectFault(RequestPath(kAurora), cut);
            const CliRun dropped = Update(m_cardA, {kAurora});
            QCOMPARE(dropped.status, 1);
            QCOMPARE(FilesBelow(m_cardA), QStringList());
            sentBefore = PackageRequests(kAurora).at(0).bodyBytes;
            QCOMPARE(QFileInfo(CachedDownloadPart()).size(), sentBefore);
        }
        QVERIFY(sentBefore >= m_packageBytes / 2);
        m_server->Server().ClearRequestLog();
        const CliRun resumed = Update(m_cardA, {kAurora});
        QVERIFY2(resumed.status == 0, qPrintable(resumed.err));
        QVERIFY2(resumed.err.contains(LookupText("downloadresumed").arg(ByteCountText(sentBefore))),
                 qPrintable(resumed.err));
        const std::vector<StandInRequest> requests = PackageRequests(kAurora);
        QCOMPARE(requests.size(), size_t(1));
        QCOMPARE(requests[0].headers.at("range"), "bytes=" + std::to_string(sentBefore) + "-");
        QCOMPARE(requests[0].status, 206);
        QCOMPARE(requests[0].bodyBytes, m_packageBytes - sentBefore);
        QVERIFY(sentBefore + requests[0].bodyBytes < m_packageBytes * 13 / 10);
        VerifyCardHolds(m_cardA, BrandFiles(kAurora));
        QCOMPARE(CachedDownloadPart(), QString());
    }

    // The package changed on the server (a new ETag) since the cache kept it: the next card gets the new
    // package, downloaded whole. The same for a part kept of the old package.
    void changedPackageIsDownloadedWhole_data() {
        QTest::addColumn<bool>("partKept");
        QTest::newRow("whole package kept") << false;
        QTest::newRow("part kept") << true;
    }
    void changedPackageIsDownloadedWhole() {
        QFETCH(bool, partKept);
        if (partKept) {
            StandInFault cut = StandInFault::CutShort(int(m_packageBytes / 2));
            cut.times = 1;
            m_server->Server().InjectFault(RequestPath(kAurora), cut);
        }
        const CliRun first = Update(m_cardA, {kAurora});
        QCOMPARE(first.status, partKept ? 1 : 0);
        const QByteArray changed = Package(kAurora, 7);
        ReplacePackage(kAurora, changed);
        m_server->Server().ClearRequestLog();
        const CliRun second = Update(m_cardB, {kAurora});
        QVERIFY2(second.status == 0, qPrintable(second.err));
        const std::vector<StandInRequest> requests = PackageRequests(kAurora);
        QVERIFY(!requests.empty());
        QCOMPARE(requests.back().status, 200);
        QCOMPARE(requests.back().bodyBytes, int64_t(changed.size()));
        VerifyCardHolds(m_cardB, BrandFiles(kAurora, 7));
    }

    // A server that ignores If-Range answers the rest of a package replaced since the cut: that rest is never
    // joined to the start of the old package. The card gets the new package, the cache keeps it (the next
    // card costs a 304), and no package that fails to extract is kept.
    void packageReplacedSinceTheCutIsNeverJoined() {
        m_server->Server().SetIfRangeIgnored(true);
        StandInFault cut = StandInFault::CutShort(int(m_packageBytes / 2));
        cut.times = 1;
        m_server->Server().InjectFault(RequestPath(kAurora), cut);
        QCOMPARE(Update(m_cardA, {kAurora}).status, 1);
        const QByteArray changed = Package(kAurora, 7);
        ReplacePackage(kAurora, changed);
        m_server->Server().ClearRequestLog();
        const CliRun again = Update(m_cardA, {kAurora});
        QVERIFY2(again.status == 0, qPrintable(again.err));
        VerifyCardHolds(m_cardA, BrandFiles(kAurora, 7));
        // Whatever the server answered to the range, what reached the card came whole from one answer.
        const std::vector<StandInRequest> requests = PackageRequests(kAurora);
        QCOMPARE(requests.back().status, 200);
        QCOMPARE(requests.back().bodyBytes, int64_t(changed.size()));
        QVERIFY(!again.err.contains(LookupText("downloadresumed").section(QLatin1Char('%'), 0, 0)));
        m_server->Server().ClearRequestLog();
        const CliRun second = Update(m_cardB, {kAurora});
        QVERIFY2(second.status == 0, qPrintable(second.err));
        VerifyCardHolds(m_cardB, BrandFiles(kAurora, 7));
        QCOMPARE(PackageRequests(kAurora).size(), size_t(1));
        QCOMPARE(PackageRequests(kAurora).at(0).status, 304);
    }

    // A server that sends no validators and ignores ranges: a cut download is fetched whole the next time,
    // and nothing is kept for the next card.
    void serverWithoutRangesStillEndsWhole() {
        m_server->Server().SetRangesAndValidatorsIgnored(true);
        StandInFault cut = StandInFault::CutShort(int(m_packageBytes / 2));
        cut.times = 1;
        m_server->Server().InjectFault(RequestPath(kAurora), cut);
        QCOMPARE(Update(m_cardA, {kAurora}).status, 1);
        const CliRun again = Update(m_cardA, {kAurora});
        QVERIFY2(again.status == 0, qPrintable(again.err));
        VerifyCardHolds(m_cardA, BrandFiles(kAurora));
        const CliRun second = Update(m_cardB, {kAurora});
        QVERIFY2(second.status == 0, qPrintable(second.err));
        VerifyCardHolds(m_cardB, BrandFiles(kAurora));
        const std::vector<StandInRequest> requests = PackageRequests(kAurora);
        QCOMPARE(requests.size(), size_t(3));
        for (const StandInRequest& request : requests)
            QCOMPARE(request.headers.count("range") + request.headers.count("if-none-match"), size_t(0));
        QCOMPARE(requests[2].bodyBytes, m_packageBytes);
        QVERIFY(PackageCacheEntries().isEmpty());
    }

    // A package that does not extract is not taken from the cache for the next attempt: each attempt
    // downloads it whole, and once the server has a sound package again the card comes out whole.
    void damagedPackageIsDownloadedAgain() {
        QByteArray damaged = Package(kAurora);
        damaged.replace(int(damaged.size() / 2), 4096, QByteArray(4096, 'x'));
        ReplacePackage(kAurora, damaged);
        const CliRun failed = Update(m_cardA, {kAurora});
        QCOMPARE(failed.status, 1);
        QCOMPARE(FilesBelow(m_cardA), QStringList());
        const std::vector<StandInRequest> attempts = PackageRequests(kAurora);
        QVERIFY(attempts.size() > 1);
        for (const StandInRequest& request : attempts) {
            QCOMPARE(request.status, 200);
            QCOMPARE(request.bodyBytes, int64_t(damaged.size()));
            QCOMPARE(request.headers.count("if-none-match"), size_t(0));
        }
        QVERIFY(PackageCacheEntries().isEmpty());

        ReplacePackage(kAurora, Package(kAurora));
        const CliRun mended = Update(m_cardA, {kAurora});
        QVERIFY2(mended.status == 0, qPrintable(mended.err));
        VerifyCardHolds(m_cardA, BrandFiles(kAurora));
    }

    // The cache keeps to its limit, the least recently used package going first; with the cache off nothing
    // is kept.
    void cacheKeepsToItsLimit_data() {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<QStringList>("kept"); // the packages' file names
        const QString packageName = QStringLiteral("V1.0.7z");
        QTest::newRow("room for one package") << QByteArray("[CACHE]\nmaxMB=1\n") << QStringList{packageName};
        QTest::newRow("room for none") << QByteArray("[CACHE]\nmaxMB=0\n") << QStringList();
        QTest::newRow("cache off") << QByteArray("[CACHE]\nenabled=0\n") << QStringList();
        QTest::newRow("default") << QByteArray() << QStringList{packageName, packageName};
        // Multiplied out into bytes it would wrap round into a negative limit.
        QTest::newRow("beyond any disk")
            << QByteArray("[CACHE]\nmaxMB=9300000000000\n") << QStringList{packageName, packageName};
        QTest::newRow("beyond any number") << QByteArray("[CACHE]\nmaxMB=99999999999999999999999\n")
                                           << QStringList{packageName, packageName};
    }
    void cacheKeepsToItsLimit() {
        QFETCH(QByteArray, settings);
        QFETCH(QStringList, kept);
        WriteSettings(settings);
        QCOMPARE(Update(m_cardA, {kAurora}).status, 0);
        QCOMPARE(Update(m_cardA, {kBolide}).status, 0);
        QStringList names;
        qint64 bytes = 0;
        for (const CPackageCacheEntry& entry : PackageCacheEntries()) {
            names << QFileInfo(entry.url).fileName();
            bytes += entry.bytes;
            QVERIFY(entry.whole);
        }
        QCOMPARE(names, kept);
        // The one kept is the one used last.
        if (kept.size() == 1)
            QVERIFY(PackageCacheEntries().at(0).url.endsWith(PackagePath(kBolide)));
        if (settings.contains("maxMB=1"))
            QVERIFY(bytes <= 1000 * 1000);
    }

    // Two runs at once that need the same packages share the cache: both cards come out whole.
    void twoRunsAtOnceShareTheCache() {
        m_server->Server().SetFileSendRate(256 * 1024);
        QProcess first;
        QProcess second;
        Start(first, m_cardA, kAurora);
        Start(second, m_cardB, kAurora);
        QVERIFY(first.waitForFinished(120000) && second.waitForFinished(120000));
        QVERIFY2(first.exitCode() == 0, first.readAllStandardError().constData());
        QVERIFY2(second.exitCode() == 0, second.readAllStandardError().constData());
        VerifyCardHolds(m_cardA, BrandFiles(kAurora));
        VerifyCardHolds(m_cardB, BrandFiles(kAurora));
        // One of them downloaded the package; the other waited for it and only asked whether it changed.
        int64_t sent = 0;
        for (const StandInRequest& request : PackageRequests(kAurora))
            sent += request.bodyBytes;
        QCOMPARE(sent, m_packageBytes);
    }

    // `zelka-update cache` lists the packages (no login, no card), --clear empties the cache, and --clear
    // with another command is a usage error.
    void cacheCommand() {
        QCOMPARE(Update(m_cardA, {kAurora}).status, 0);
        const CliRun listed = Cache({QStringLiteral("--json")});
        QCOMPARE(listed.status, 0);
        QCOMPARE(listed.out.size(), 2); // the header, then one package
        const QJsonObject entry = QJsonDocument::fromJson(listed.out.at(1).toUtf8()).object();
        QCOMPARE(entry.value(QStringLiteral("url")).toString(),
                 m_server->BaseUrl() + QStringLiteral("/files/") + PackagePath(kAurora));
        QCOMPARE(entry.value(QStringLiteral("bytes")).toInteger(), m_packageBytes);
        QCOMPARE(entry.value(QStringLiteral("whole")).toBool(), true);

        QCOMPARE(Cache({QStringLiteral("--clear")}).status, 0);
        const CliRun empty = Cache({});
        QCOMPARE(empty.status, 0);
        QCOMPARE(empty.out, QStringList());
        QVERIFY(empty.err.contains(LookupText("cli_nocache")));

        const CliRun misused = RunProgram(
            m_program, Standard(m_cardA) << QStringLiteral("list") << QStringLiteral("--clear"), kPassword);
        QCOMPARE(misused.status, 2);
        QVERIFY(misused.err.contains(LookupText("cli_clearonlycache")));
    }
};

ZELKA_TEST_MAIN(TestPackageCacheCli)
#include "test_package_cache_cli.moc"
