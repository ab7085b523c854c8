// zelka-update as users run it: two runs at once, Ctrl-C and SIGTERM, a slow server, output cut short by a
// pipe, links and hostile answers, a card without room. Each case checks what reached the card and what
// was left behind, not only the exit status.

#include "support/cli_runner.h"
#include "support/fault_fixture.h"
#include "support/package_fixture.h"
#include "support/server_fixture.h"
#include "support/test_support.h"

#include "core/startup.h"
#include "core/ui_strings.h"
#include "engine/package_cache.h"
#include "platform/named_mutex.h"
#include "platform/temp_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <csignal>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

const char kPassword[] = "wrench-1";

// The brands of the catalogue: the name the user types, the brand's folder on the card, and its package.
struct CTypedBrand {
    const char* name;
    const char* path;
};
const CTypedBrand kAurora{"Aurora", "AURORA"};
const CTypedBrand kBolide{"Bolide", "BOLIDE"};
const CTypedBrand kComete{"Comète", "COMETE"};
const CTypedBrand kLandRover{"Land Rover", "LAND ROVER"};

// Each brand's package holds this many files of this size: a slowed server takes its time over it, and
// extracting and copying it take long enough that two runs at once would meet in the middle.
constexpr int kPayloadFiles = 1000;
constexpr int kPayloadFileBytes = 384;

Files BrandFiles(const CTypedBrand& brand, const char* version = "V1.0") {
    return NoisyBrandFiles(QString::fromUtf8(brand.path), QLatin1String(version), kPayloadFiles,
                           kPayloadFileBytes);
}

QString PackagePath(const CTypedBrand& brand, const char* version = "V1.0") {
    return QStringLiteral("packages/%1/%2.7z").arg(QString::fromUtf8(brand.path), QLatin1String(version));
}

QStringList Names(const Files& files) {
    return files.keys();
}

// Whether a package download has begun to fill its part in the package cache, and is not over yet.
bool DownloadUnderWay() {
    return QFileInfo(CachedDownloadPart()).size() > 0;
}

} // namespace

class TestCardSafetyCli : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<CServerFixture> m_server;
    QString m_program;
    QString m_cardA;
    QString m_cardB;
    QString m_outside; // a folder of the computer that links on the card point to

    QStringList Standard(const QString& card) const {
        return {QStringLiteral("--server"), m_server->BaseUrl(),      QStringLiteral("--user"),
                QStringLiteral("mechanic"), QStringLiteral("--card"), card};
    }

    CliRun Run(const QString& card, const QStringList& arguments,
               const QProcessEnvironment& environment = QProcessEnvironment()) const {
        return RunProgram(m_program, Standard(card) + arguments, kPassword, QByteArray(), environment);
    }

    // Starts a run that the test watches while it works.
    void Start(QProcess& process, const QString& card, const QStringList& arguments,
               const QString& runtimeFolder = QString()) const {
        QProcessEnvironment environment = EnvironmentWithPassword(kPassword);
        if (!runtimeFolder.isEmpty())
            environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeFolder);
        process.setProcessEnvironment(environment);
        process.start(m_program, Standard(card) + arguments);
        QVERIFY(process.waitForStarted());
    }

    CCatalogueFixture Catalogue() const {
        const QString work = TestRootFolder() + QStringLiteral("/packages");
        CCatalogueFixture catalogue = CCatalogueFixture::Small();
        catalogue.packages[0].versions[0].bytes =
            SevenZipPackage(work, {{QStringLiteral("launcher.bin"), "launcher"}});
        catalogue.brands.clear();
        for (const CTypedBrand& brand : {kAurora, kBolide, kComete, kLandRover}) {
            catalogue.brands.push_back({brand.name,
                                        brand.path,
                                        {{"V1.0", "2024-01-01", SevenZipPackage(work, BrandFiles(brand)),
                                          PackagePath(brand).toStdString()}},
                                        {}});
        }
        // Version texts that would name a folder further down than the version's own.
        const CTypedBrand delta{"Delta", "DELTA"};
        FixtureBrand deltaBrand{delta.name, delta.path, {}, {}};
        for (const char* version : {"V1/V2", "./V3"})
            deltaBrand.versions.push_back(
                {version, "2024-01-01", SevenZipPackage(work, BrandFiles(delta, version)), {}});
        catalogue.brands.push_back(deltaBrand);
        return catalogue;
    }

    void VerifyCardHolds(const QString& card, std::initializer_list<CTypedBrand> brands) const {
        Files expected;
        for (const CTypedBrand& brand : brands)
            expected.insert(BrandFiles(brand));
        QCOMPARE(FilesBelow(card), Names(expected));
        QCOMPARE(FilesDiffering(card, expected), QStringList());
    }

private slots:
    void initTestCase() {
        LoadStringFile(QStringLiteral("en"));
        m_server = std::make_unique<CServerFixture>(Catalogue());
        QVERIFY(m_server->Started());
        // A copy of the program beside a settings file of its own, so that no settings of the build tree
        // (the demo's) count.
        const QString folder = TestRootFolder() + QStringLiteral("/cli");
        QVERIFY(QDir().mkpath(folder));
        m_program = folder + QStringLiteral("/zelka-update");
        QVERIFY(QFile::copy(QStringLiteral(ZELKA_CLI_PATH), m_program));
        WriteTestFile(folder + QStringLiteral("/option.ini"), "[SERVER]\n");
    }

    void init() {
        m_cardA = TestRootFolder() + QStringLiteral("/cardA");
        m_cardB = TestRootFolder() + QStringLiteral("/cardB");
        m_outside = TestRootFolder() + QStringLiteral("/outside");
        for (const QString& folder : {m_cardA, m_cardB, m_outside}) {
            QDir(folder).removeRecursively();
            QVERIFY(QDir().mkpath(folder));
        }
        m_server->Server().ClearFaults();
        m_server->Server().SetRequestHook({});
        m_server->Server().SetFileSendRate(0);
        m_server->Server().ClearRequestLog();
        // Each case downloads its packages: nothing kept from the case before.
        QVERIFY(ClearPackageCache());
    }

    void cleanup() { QCOMPARE(LeftoverTempFiles(), QStringList()); }

    void cleanupTestCase() { m_server.reset(); }

    // Two runs of one user that see different runtime folders (a terminal beside a cron job) but share the
    // temporary folder, updating two cards at once over a slow line: each card gets exactly its own brands.
    void twoRunsAtOnceNeverMixTheirCards() {
        m_server->Server().SetFileSendRate(2 << 20);
        for (int round = 1; round <= 3; ++round) {
            for (const QString& card : {m_cardA, m_cardB}) {
                QDir(card).removeRecursively();
                QVERIFY(QDir().mkpath(card));
            }
            const QString runtimeA = TestRootFolder() + QStringLiteral("/runtimeA");
            const QString runtimeB = TestRootFolder() + QStringLiteral("/runtimeB");
            QVERIFY(QDir().mkpath(runtimeA) && QDir().mkpath(runtimeB));
            QProcess first;
            QProcess second;
            Start(first, m_cardA, {QStringLiteral("update"), QString::fromUtf8(kAurora.name)}, runtimeA);
            Start(
                second, m_cardB,
                {QStringLiteral("update"), QString::fromUtf8(kBolide.name), QString::fromUtf8(kComete.name)},
                runtimeB);
            QVERIFY(first.waitForFinished(120000) && second.waitForFinished(120000));
            QVERIFY2(first.exitCode() == 0, first.readAllStandardError().constData());
            QVERIFY2(second.exitCode() == 0, second.readAllStandardError().constData());
            VerifyCardHolds(m_cardA, {kAurora});
            VerifyCardHolds(m_cardB, {kBolide, kComete});
        }
    }

    // Ctrl-C or SIGTERM in the middle of a download, or while another run holds the card: the program says at
    // once that it stops, ends with 128 + the signal, keeps nothing half-done, and the next run completes
    // the card.
    void endSignalsStopTheRun_data() {
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("whileWaitingForTheCard"); // else in the middle of the download
        QTest::newRow("SIGINT during the download") << int(SIGINT) << false;
        QTest::newRow("SIGTERM during the download") << int(SIGTERM) << false;
        QTest::newRow("SIGINT while another run holds the card") << int(SIGINT) << true;
        QTest::newRow("SIGTERM while another run holds the card") << int(SIGTERM) << true;
        // The terminal the run was started from was closed.
        QTest::newRow("SIGHUP during the download") << int(SIGHUP) << false;
        QTest::newRow("SIGHUP while another run holds the card") << int(SIGHUP) << true;
    }
    void endSignalsStopTheRun() {
        QFETCH(int, signal);
        QFETCH(bool, whileWaitingForTheCard);
        // About six seconds for the package.
        m_server->Server().SetFileSendRate(64 * 1024);
        CFolderLock otherRun;
        if (whileWaitingForTheCard)
            QCOMPARE(otherRun.Acquire(m_cardA), LockResult::Acquired);
        QProcess process;
        Start(process, m_cardA, {QStringLiteral("update"), QString::fromUtf8(kAurora.name)});
        QString err;
        if (whileWaitingForTheCard) {
            QTRY_VERIFY_WITH_TIMEOUT((err += QString::fromUtf8(process.readAllStandardError()),
                                      err.contains(LookupText("waitforcard"))),
                                     30000);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(DownloadUnderWay(), 30000);
        }
        QCOMPARE(::kill(pid_t(process.processId()), signal), 0);
        // Far sooner than the package's download or the other run's end.
        QVERIFY(process.waitForFinished(30000));
        err += QString::fromUtf8(process.readAllStandardError());
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 128 + signal);
        QVERIFY2(err.contains(LookupText("cli_stopping")), qPrintable(err));
        QVERIFY2(!err.contains(LookupText("updatetaskcomplete")), qPrintable(err));
        // The user's stop, and only that, reads as the task terminated.
        QVERIFY2(err.contains(LookupText("taskforceclosed")), qPrintable(err));
        QCOMPARE(FilesBelow(m_cardA), QStringList());
        QCOMPARE(LeftoverTempFiles(), QStringList());

        otherRun.Release();
        m_server->Server().SetFileSendRate(0);
        const CliRun next = Run(m_cardA, {QStringLiteral("update"), QString::fromUtf8(kAurora.name)});
        QVERIFY2(next.status == 0, qPrintable(next.err));
        VerifyCardHolds(m_cardA, {kAurora});
    }

    // A password source that never writes (a named pipe, or standard input left open) holds the run up only
    // until a stop: the program ends as for any stop.
    void endSignalEndsTheWaitForThePassword_data() {
        QTest::addColumn<bool>("namedPipe"); // else standard input
        QTest::newRow("named pipe") << true;
        QTest::newRow("standard input") << false;
    }
    void endSignalEndsTheWaitForThePassword() {
        QFETCH(bool, namedPipe);
        const QString pipe = TestRootFolder() + QStringLiteral("/password.fifo");
        QFile::remove(pipe);
        if (namedPipe)
            QCOMPARE(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        QProcess process;
        process.setProcessEnvironment(EnvironmentWithPassword(QByteArray()));
        process.start(m_program, Standard(m_cardA) + QStringList{QStringLiteral("--password-file"),
                                                                 namedPipe ? pipe : QStringLiteral("-"),
                                                                 QStringLiteral("list")});
        QVERIFY(process.waitForStarted());
        int writer = -1;
        if (namedPipe) {
            // A writer that never writes: the program has the pipe open and waits for its line.
            QTRY_VERIFY_WITH_TIMEOUT(
                (writer = open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK)) >= 0, 30000);
        } else {
            // The signal thread runs by the time the password is read.
            QTRY_VERIFY_WITH_TIMEOUT(QDir(QStringLiteral("/proc/%1/task").arg(process.processId()))
                                             .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                                             .size() >= 2,
                                     30000);
        }
        QCOMPARE(::kill(pid_t(process.processId()), SIGTERM), 0);
        const bool ended = process.waitForFinished(30000);
        if (writer >= 0)
            close(writer);
        if (!ended) {
            process.kill();
            process.waitForFinished();
        }
        QVERIFY2(ended, "the program went on waiting for its password");
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 128 + SIGTERM);
        const QString err = QString::fromUtf8(process.readAllStandardError());
        QVERIFY2(!err.contains(LookupText("cli_passwordfile").section(QStringLiteral("%1"), 0, 0)),
                 qPrintable(err));
        QVERIFY(m_server->Server().QueriesFor("/autodown/login").empty());
    }

    // Two deletions that wait for one card, each taking a different one of a brand's two versions: whichever
    // comes second finds the brand with one version left and keeps it; that run fails.
    void twoDeletionsKeepTheBrandsLastVersion() {
        for (const char* version : {"V0.9", "V1.0"})
            WriteTestFile(m_cardA + QStringLiteral("/CarDB/AURORA/") + QLatin1String(version) +
                              QStringLiteral("/data.EN"),
                          "marker");
        CFolderLock otherRun;
        QCOMPARE(otherRun.Acquire(m_cardA), LockResult::Acquired);
        QProcess first;
        QProcess second;
        Start(first, m_cardA, {QStringLiteral("delete"), QStringLiteral("Aurora=V0.9")});
        Start(second, m_cardA, {QStringLiteral("delete"), QStringLiteral("Aurora=V1.0")});
        // Both chose from a list with two versions, and wait for the card.
        QString firstErr;
        QString secondErr;
        QTRY_VERIFY_WITH_TIMEOUT(
            (firstErr += QString::fromUtf8(first.readAllStandardError()),
             secondErr += QString::fromUtf8(second.readAllStandardError()),
             firstErr.contains(LookupText("waitforcard")) && secondErr.contains(LookupText("waitforcard"))),
            60000);
        otherRun.Release();
        QVERIFY(first.waitForFinished(60000) && second.waitForFinished(60000));
        firstErr += QString::fromUtf8(first.readAllStandardError());
        secondErr += QString::fromUtf8(second.readAllStandardError());
        QCOMPARE(QList<int>({first.exitCode(), second.exitCode()}).count(0), 1);
        QCOMPARE(QList<int>({first.exitCode(), second.exitCode()}).count(1), 1);
        const QStringList left = FilesBelow(m_cardA);
        QCOMPARE(left.size(), 1);
        QVERIFY2(left.first().endsWith(QStringLiteral("/data.EN")), qPrintable(left.first()));
        const QString keptVersion = left.first().section(QLatin1Char('/'), 2, 2);
        const QString refused = LookupText("keeplastversion").arg(QStringLiteral("Aurora"), keptVersion);
        QVERIFY2((first.exitCode() == 0 ? secondErr : firstErr).contains(refused),
                 qPrintable(firstErr + secondErr));
    }

    // A call held still by the server ends as soon as the program is told to stop, not at its stall limit.
    void endSignalEndsAStalledCall() {
        m_server->Server().InjectFault("/autodown/listinfo", StandInFault::Stall());
        QProcess process;
        Start(process, m_cardA, {QStringLiteral("list")});
        QTRY_VERIFY_WITH_TIMEOUT(!m_server->Server().QueriesFor("/autodown/listinfo").empty(), 30000);
        QCOMPARE(::kill(pid_t(process.processId()), SIGTERM), 0);
        // The server holds the answer for 30 seconds, and the program's stall limit is 60.
        QVERIFY(process.waitForFinished(20000));
        QCOMPARE(process.exitCode(), 128 + SIGTERM);
    }

    // Output cut short by a closed pipe fails quietly: the update goes on to its end.
    void outputCutShortByAPipe() {
        m_server->Server().SetFileSendRate(512 * 1024);
        QProcess shell;
        shell.setProcessEnvironment(EnvironmentWithPassword(kPassword));
        const QStringList arguments =
            QStringList{QStringLiteral("-c"),
                        QStringLiteral("\"$@\" 2>&1 | head -n 1; exit ${PIPESTATUS[0]}"),
                        QStringLiteral("sh"), m_program} +
            Standard(m_cardA) +
            QStringList{QStringLiteral("update"), QString::fromUtf8(kAurora.name),
                        QString::fromUtf8(kBolide.name)};
        shell.start(QStringLiteral("bash"), arguments);
        QVERIFY(shell.waitForFinished(120000));
        QCOMPARE(shell.exitCode(), 0);
        VerifyCardHolds(m_cardA, {kAurora, kBolide});
    }

    // Server values with blanks (a brand path, the version's path, the download address) go into addresses
    // percent-encoded, and the brand installs.
    void blanksInServerValues_data() {
        QTest::addColumn<bool>("rawAddress"); // the server's download address holds the blank as it is
        QTest::newRow("encoded download address") << false;
        QTest::newRow("download address with a blank") << true;
    }
    void blanksInServerValues() {
        QFETCH(bool, rawAddress);
        if (rawAddress) {
            const std::string address =
                m_server->Server().BaseUrl() + "/files/" + PackagePath(kLandRover).toStdString();
            m_server->Server().InjectFault(
                "/autodown/getdownloadurl",
                StandInFault::Raw(200, "{\"code\":0,\"data\":\"" + address + "\"}"));
        }
        const CliRun run = Run(m_cardA, {QStringLiteral("update"), QString::fromUtf8(kLandRover.name)});
        QVERIFY2(run.status == 0, qPrintable(run.err));
        VerifyCardHolds(m_cardA, {kLandRover});
        QCOMPARE(m_server->Server().QueriesFor("/autodown/getdownloadurl").back(),
                 std::string("path=packages/LAND%20ROVER/V1.0.7z&region=2"));
    }

    // Answers that cannot be read end the call as unreadable, whatever they hold, and leave nothing behind.
    void unreadableAnswers_data() {
        QTest::addColumn<QByteArray>("data"); // what "data" holds
        QTest::newRow("nested 1,001 levels deep") << QByteArray(1001, '[') + QByteArray(1001, ']');
        QTest::newRow("larger than any real answer") << "[\"" + QByteArray(17 * 1024 * 1024, 'x') + "\"]";
        QTest::newRow("no usable entry") << QByteArray("[1, 2, 3, \"four\"]");
    }
    void unreadableAnswers() {
        QFETCH(QByteArray, data);
        m_server->Server().InjectFault(
            "/autodown/listinfo", StandInFault::Raw(200, "{\"code\":0,\"data\":" + data.toStdString() + "}"));
        const CliRun run = Run(m_cardA, {QStringLiteral("list")});
        QCOMPARE(run.status, 4);
        QVERIFY2(run.err.contains(LookupText("expressxmlerror")), qPrintable(run.err));
        QCOMPARE(run.out, QStringList());
    }

    // Nothing is written through a link that is on the card: the row fails and says which path it is.
    void linksOnTheCardAreNotWrittenThrough_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("entry");
        QTest::newRow("the brands' folder") << QStringLiteral("CarDB") << QString::fromUtf8(kAurora.name);
        QTest::newRow("the menu configuration's folder")
            << QStringLiteral("sys") << QStringLiteral("Launcher");
    }
    void linksOnTheCardAreNotWrittenThrough() {
        QFETCH(QString, link);
        QFETCH(QString, entry);
        QVERIFY(QFile::link(m_outside, m_cardA + QLatin1Char('/') + link));
        const CliRun run = Run(m_cardA, {QStringLiteral("update"), entry});
        QCOMPARE(run.status, 1);
        QVERIFY2(run.err.contains(LookupText("copylink").arg(m_cardA + QLatin1Char('/') + link)),
                 qPrintable(run.err));
        QCOMPARE(FilesBelow(m_outside), QStringList());
        QCOMPARE(QDir(m_cardA).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{link});
    }

    // A version text that would name a folder below another is refused like any unsafe one: nothing reaches
    // the card that a later list could take for an installed version.
    void versionTextsWithSeparatorsAreRefused_data() {
        QTest::addColumn<QString>("version");
        QTest::newRow("two levels") << QStringLiteral("V1/V2");
        QTest::newRow("the current folder first") << QStringLiteral("./V3");
    }
    void versionTextsWithSeparatorsAreRefused() {
        QFETCH(QString, version);
        const CliRun run = Run(m_cardA, {QStringLiteral("update"), QStringLiteral("Delta=") + version});
        QCOMPARE(run.status, 2);
        QCOMPARE(FilesBelow(m_cardA), QStringList());
        QVERIFY(m_server->Server().QueriesFor("/autodown/getdownloadurl").empty());
    }

    // A card that lacks room for the staged brand, with no one at a terminal to make room: the row fails,
    // nothing of it is copied, and no further attempt starts.
    void lowRoomWithoutATerminalCopiesNothing() {
        CCardMount mount(m_cardA, QStringLiteral("size=520m,mode=0755"));
        if (!mount.Mounted())
            QSKIP(qPrintable(QStringLiteral("no tmpfs could be mounted over the card: ") + mount.Error()));
        // Once the package is asked for, the card fills up to one MiB below its end.
        const std::string served = "/files/" + PackagePath(kAurora).toStdString();
        const QString filler = m_cardA + QStringLiteral("/filler");
        m_server->Server().SetRequestHook([served, filler, card = m_cardA](const StandInRequest& request) {
            if (request.path != served)
                return;
            struct statvfs volume {};
            statvfs(QFile::encodeName(card).constData(), &volume);
            const off_t keep = 1 << 20;
            const off_t size = off_t(volume.f_bavail * volume.f_frsize) - keep;
            const int descriptor = open(QFile::encodeName(filler).constData(), O_WRONLY | O_CREAT, 0644);
            posix_fallocate(descriptor, 0, size);
            close(descriptor);
        });
        const CliRun run = Run(m_cardA, {QStringLiteral("update"), QString::fromUtf8(kAurora.name)});
        QCOMPARE(run.status, 1);
        // The command line's own words: what is missing and how to go on, not the desktop program's button.
        QVERIFY2(run.err.contains(QStringLiteral("zelka-update: ") +
                                  LookupText("cli_roomstop").section(QStringLiteral("%1"), 0, 0)),
                 qPrintable(run.err));
        QCOMPARE(FilesBelow(m_cardA), QStringList{QStringLiteral("filler")});
        QCOMPARE(m_server->Server().QueriesFor(served).size(), size_t(1));
        QCOMPARE(FinalMessageLine(run), LookupText("updatecardfull"));
    }

    // A private temporary folder refused for safety is named, with the reason, instead of a network error.
    void refusedTemporaryFolderIsNamed() {
        const QString base = TestRootFolder() + QStringLiteral("/othertmp");
        QVERIFY(QDir().mkpath(base));
        const QString own = base + QStringLiteral("/zelka-update-%1").arg(geteuid());
        QVERIFY(QFile::link(m_outside, own));
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("TMPDIR"), base);
        const CliRun run = Run(m_cardA, {QStringLiteral("list")}, environment);
        QCOMPARE(run.status, 1);
        QVERIFY2(run.err.contains(own) && run.err.contains(QStringLiteral("symbolic link")),
                 qPrintable(run.err));
        QVERIFY(!run.err.contains(LookupText("unconnecttoservice")));
        QCOMPARE(FilesBelow(m_outside), QStringList());
    }
};

ZELKA_TEST_MAIN(TestCardSafetyCli)
#include "test_card_safety_cli.moc"
