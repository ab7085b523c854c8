// Faults met during an update, end to end through zelka-update run as a program against the stand-in
// server: each must end in a clear status, without a hang or a crash, with nothing counted installed that is
// not whole and no temporary file left behind, and the next update must complete the card.

#include "support/cli_runner.h"
#include "support/fault_fixture.h"
#include "support/package_fixture.h"
#include "support/server_fixture.h"
#include "support/test_support.h"

#include "core/startup.h"
#include "core/ui_strings.h"
#include "engine/package_cache.h"
#include "platform/temp_folder.h"

#include "package_writer.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <thread>

namespace {

const char kPassword[] = "wrench-1";

} // namespace

class TestFaultsCli : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<CServerFixture> m_server;
    QString m_program;
    QString m_card;
    std::unique_ptr<CFaultCatalogue> m_packages;

    CliRun Run(const QStringList& arguments) const { return RunAgainst(m_server->BaseUrl(), arguments); }

    CliRun RunAgainst(const QString& server, const QStringList& arguments) const {
        const QStringList standard{QStringLiteral("--server"), server,
                                   QStringLiteral("--user"),   QStringLiteral("mechanic"),
                                   QStringLiteral("--card"),   m_card};
        QElapsedTimer timer;
        timer.start();
        const CliRun run = RunProgram(m_program, standard + arguments, kPassword);
        qInfo("zelka-update %s: status %d after %lld ms", qPrintable(arguments.join(QLatin1Char(' '))),
              run.status, timer.elapsed());
        return run;
    }

    // Whether `zelka-update list` takes the brand for up to date (so that an update would pass it by).
    bool ListedUpToDate(const QString& brand) const {
        return ::ListedUpToDate(Run({QStringLiteral("--json"), QStringLiteral("list")}).out, brand);
    }


    // Every package's files on the card with their bytes, and in the brands' folder nothing else.
    void VerifyCardComplete(const Files& alpha) const {
        Files expected = m_packages->launcher;
        expected.insert(alpha);
        expected.insert(m_packages->beta);
        QCOMPARE(FilesDiffering(m_card, expected), QStringList());
        QStringList brandFiles = FilesUnder(alpha, QStringLiteral("CarDB/")).keys() +
                                 FilesUnder(m_packages->beta, QStringLiteral("CarDB/")).keys();
        brandFiles.sort();
        for (QString& file : brandFiles)
            file.remove(0, 6);
        QCOMPARE(FilesBelow(m_card + QStringLiteral("/CarDB")), brandFiles);
    }

    // The run again without the fault completes the card, and leaves nothing behind either.
    void VerifyNextUpdateCompletes() {
        m_server->Server().ClearFaults();
        m_server->Server().SetRequestHook({});
        const CliRun run = Run({QStringLiteral("update")});
        QVERIFY2(run.status == 0, qPrintable(run.err));
        VerifyCardComplete(m_packages->alpha);
        QCOMPARE(LeftoverTempFiles(), QStringList());
    }

private slots:
    void initTestCase() {
        LoadStringFile(QStringLiteral("en"));
        const QString work = TestRootFolder() + QStringLiteral("/packages");
        m_packages = std::make_unique<CFaultCatalogue>(work);
        m_server = std::make_unique<CServerFixture>(m_packages->catalogue);
        QVERIFY(m_server->Started());

        // A copy of the program beside a settings file of its own, which makes a stalled transfer fail
        // after one second.
        const QString folder = TestRootFolder() + QStringLiteral("/cli");
        QVERIFY(QDir().mkpath(folder));
        m_program = folder + QStringLiteral("/zelka-update");
        QVERIFY(QFile::copy(QStringLiteral(ZELKA_CLI_PATH), m_program));
        WriteTestFile(folder + QStringLiteral("/option.ini"), "[SERVER]\nstallSeconds=1\n");
    }

    void init() {
        m_card = TestRootFolder() + QStringLiteral("/card");
        QDir(m_card).removeRecursively();
        QVERIFY(QDir().mkpath(m_card));
        m_server->Server().ClearFaults();
        m_server->Server().SetRequestHook({});
        // Each case meets its fault with nothing kept from the case before.
        QVERIFY(ClearPackageCache());
    }

    void cleanupTestCase() { m_server.reset(); }

    // Alpha's package goes wrong; the launcher before it and Beta after it install as usual.
    void faultyPackage_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("key");
        QTest::newRow("connection dropped mid-package")
            << QStringLiteral("cut short") << 4 << QByteArray("downloadfail");
        QTest::newRow("server stalls") << QStringLiteral("stall") << 4 << QByteArray("downloadfail");
        QTest::newRow("status 500") << QStringLiteral("status 500") << 4 << QByteArray("downloadfail");
        QTest::newRow("truncated 7z") << QStringLiteral("truncated 7z") << 5 << QByteArray("installfail");
        QTest::newRow("damaged 7z") << QStringLiteral("damaged 7z") << 5 << QByteArray("installfail");
    }

    void faultyPackage() {
        QFETCH(QString, fault);
        QFETCH(int, status);
        QFETCH(QByteArray, key);
        m_server->Server().InjectFault(Served(kAlphaFile), PackageFault(fault, m_packages->alphaArchive));
        const CliRun run = Run({QStringLiteral("update")});
        QCOMPARE(run.status, 1);
        QCOMPARE(run.out, QStringList({UpdateRecordLine("package", "Launcher", "", "V3.0", 3, "upgragecomplete"),
                                       UpdateRecordLine("brand", "Alpha", "ALPHA", "V1.1", status, key.constData()),
                                       UpdateRecordLine("brand", "Beta", "BETA", "V2.0", 3, "upgragecomplete")}));
        QVERIFY(run.err.contains(LookupText("pleaseretry")));
        QVERIFY(!QFileInfo::exists(m_card + QStringLiteral("/CarDB/ALPHA")));
        QVERIFY(!ListedUpToDate(QStringLiteral("Alpha")));
        QCOMPARE(LeftoverTempFiles(), QStringList());
        VerifyNextUpdateCompletes();
    }

    // A common package that does not install fails its row, and the user hears why: what is wrong with the
    // package, naming the part of it at fault where one is.
    void packageThatDoesNotInstallSaysWhy_data() {
        QTest::addColumn<QByteArray>("package");
        QTest::addColumn<QString>("cause");
        const QString work = TestRootFolder() + QStringLiteral("/causes");
        const Files& launcher = m_packages->launcher;
        const QString tool = QStringLiteral("launcher/tool.bin");
        const QStringList stored{QStringLiteral("-m0=Copy"), QStringLiteral("-ms=off")};
        const QStringList password{QStringLiteral("-pwrench")};
        const auto bytes = [](const std::string& package) { return QByteArray::fromStdString(package); };
        const std::string whole = SevenZipPackage(work, launcher);

        QTest::newRow("damaged item")
            << bytes(ArchiveWithDamagedItem(SevenZipPackage(work, launcher, 0, stored), launcher[tool]))
            << LookupText("install_damaged").arg(tool);
        QTest::newRow("encrypted") << bytes(SevenZipPackage(work, launcher, 0, password))
                                   << LookupText("install_password");
        QTest::newRow("encrypted headers")
            << bytes(SevenZipPackage(work, launcher, 0, password + QStringList{QStringLiteral("-mhe=on")}))
            << LookupText("install_password");
        QTest::newRow("unsupported method")
            << bytes(ArchiveWithUnknownMethod(SevenZipPackage(
                   work, {{tool, launcher[tool]}}, 0, stored + QStringList{QStringLiteral("-mhc=off")})))
            << LookupText("install_method");
        QTest::newRow("neither archive nor package")
            << QByteArray("no archive and no package, but text of some length that ends in no trailer")
            << LookupText("install_unreadable");
        QTest::newRow("damaged headers")
            << bytes(ArchiveWithDamagedHeaders(whole)) << LookupText("install_unreadable");
        QTest::newRow("truncated") << bytes(TruncatedArchive(whole)) << LookupText("install_unreadable");
        QTest::newRow("multi-file: archive member the tool fails on")
            << MultiFilePackageBytes({{"readme.txt", "read me", {}}, {"tools.7z", "7z but no archive", {}}})
            << LookupText("install_item").arg(QStringLiteral("tools.7z"), LookupText("install_toolfatal"));
        QTest::newRow("multi-file: member below a file")
            << MultiFilePackageBytes({{"tools", "a file", {}}, {"tools\\a.dat", "under the file", {}}})
            << LookupText("install_item")
                   .arg(QStringLiteral("tools\\a.dat"), QString::fromLocal8Bit(std::strerror(ENOTDIR)));
    }

    void packageThatDoesNotInstallSaysWhy() {
        QFETCH(QByteArray, package);
        QFETCH(QString, cause);
        QVERIFY(!package.isEmpty());
        m_server->Server().InjectFault(Served(kLauncherFile), StandInFault::Raw(200, package.toStdString()));
        const CliRun run = Run({QStringLiteral("update"), QStringLiteral("Launcher")});
        QCOMPARE(run.status, 1);
        QCOMPARE(run.out, QStringList{UpdateRecordLine("package", "Launcher", "", "V3.0", 5, "installfail")});
        const QStringList told = OutputLines(run.err.toUtf8());
        const QString program = QStringLiteral("zelka-update: ");
        QVERIFY2(told.contains(program + LookupText("installnotdone")
                                             .arg(QStringLiteral("Launcher"), QStringLiteral("V3.0"), cause)),
                 qPrintable(run.err));
        QVERIFY2(told.contains(program + LookupText("pleaseretry")), qPrintable(run.err));
        QCOMPARE(FilesBelow(m_card), QStringList());
        QCOMPARE(LeftoverTempFiles(), QStringList());
    }

    // The card goes away while the server is asked for a package: the update must neither write where the
    // card was nor count anything after it as installed.
    void cardRemovedDuringUpdate_data() {
        QTest::addColumn<QByteArray>("package");
        QTest::newRow("at the common package") << QByteArray(kLauncherFile);
        QTest::newRow("at the second brand") << QByteArray(kBetaFile);
    }

    void cardRemovedDuringUpdate() {
        QFETCH(QByteArray, package);
        m_server->Server().SetRequestHook(RemoveCardWhenAsked(package.constData(), m_card));
        const CliRun run = Run({QStringLiteral("update")});
        QCOMPARE(run.status, 1);
        QVERIFY2(run.err.contains(LookupText("sdpathnotvalid")), qPrintable(run.err));
        // The update ends there, and says that the card is gone, not that someone stopped it.
        QCOMPARE(FinalMessageLine(run), LookupText("patherror"));
        QVERIFY2(!QFileInfo::exists(m_card), qPrintable(FilesBelow(m_card).join(QLatin1Char(' '))));
        QCOMPARE(LeftoverTempFiles(), QStringList());
        QVERIFY(QDir().mkpath(m_card));
        VerifyNextUpdateCompletes();
    }

    // A launcher larger than the card: the card fills up while the package is written onto it.
    void cardFillsUp() {
        const QString work = TestRootFolder() + QStringLiteral("/zeros");
        constexpr qint64 kBigFileSize = qint64(530) << 20;
        const std::string big = SevenZipOfZeros(work, QStringLiteral("launcher/big.bin"), kBigFileSize);
        QVERIFY(!big.empty());
        // Just over the 512 MiB an update demands to start.
        CCardMount mount(m_card, QStringLiteral("size=513m,mode=0755"));
        if (!mount.Mounted())
            QSKIP(
                qPrintable(QStringLiteral("No tmpfs could be mounted here (%1); the expert page's test fills "
                                          "the card through the file operations instead")
                               .arg(mount.Error())));
        qInfo("The card is a tmpfs of 513 MiB");
        m_server->Server().InjectFault(Served(kLauncherFile), StandInFault::Raw(200, big));
        CliRun run = Run({QStringLiteral("update"), QStringLiteral("Launcher")});
        QCOMPARE(run.status, 1);
        QCOMPARE(run.out, QStringList{UpdateRecordLine("package", "Launcher", "", "V3.0", 5, "installfail")});
        QCOMPARE(FinalMessageLine(run), LookupText("updatecardfull"));
        // The half-written file does not stay.
        QCOMPARE(FilesBelow(m_card), QStringList());
        QCOMPARE(LeftoverTempFiles(), QStringList());

        // With room made, the next update completes the card.
        QVERIFY(mount.Remount(QStringLiteral("size=600m")));
        run = Run({QStringLiteral("update"), QStringLiteral("Launcher")});
        QVERIFY2(run.status == 0, qPrintable(run.err));
        QVERIFY(HoldsZeros(m_card + QStringLiteral("/launcher/big.bin"), kBigFileSize));
        QCOMPARE(LeftoverTempFiles(), QStringList());
        QDir(m_card).removeRecursively();
    }

    // The server goes down while the update runs (once Alpha's package was asked for): the rows after fail
    // at their download, and the run says that the server cannot be reached, naming it and why, with the exit
    // status of a server that cannot be reached.
    void serverGoneDuringUpdate() {
        CServerFixture goingDown(m_packages->catalogue);
        QVERIFY(goingDown.Started());
        const auto restoreServer = qScopeGuard([this] { UseServerBase(m_server->BaseUrl()); });
        CStandInServer& server = goingDown.Server();
        server.SetRequestHook([alpha = Served(kAlphaFile), &server](const StandInRequest& request) {
            if (request.path == alpha)
                server.GoAway();
        });
        const CliRun run = RunAgainst(goingDown.BaseUrl(), {QStringLiteral("update")});
        QCOMPARE(run.status, 4);
        QVERIFY2(run.out.contains(UpdateRecordLine("brand", "Beta", "BETA", "V2.0", 4, "downloadfail")),
                 qPrintable(run.out.join(QLatin1Char('\n'))));
        const QString host = QStringLiteral("127.0.0.1:%1").arg(server.Port());
        QVERIFY2(run.err.contains(LookupText("net_refused").arg(host)), qPrintable(run.err));
        QCOMPARE(FinalMessageLine(run), LookupText("unconnecttoservice"));
        QCOMPARE(LeftoverTempFiles(), QStringList());
    }

    // A write-protected card refuses every copy. It would refuse a second attempt alike: each row is tried
    // once, the user hears of the card once a row, and the packages, which are not to blame, stay in the
    // package cache.
    void writeProtectedCard() {
        CCardMount mount(m_card, QStringLiteral("size=600m,ro"));
        if (!mount.Mounted())
            QSKIP(qPrintable(QStringLiteral("no read-only tmpfs could be mounted over the card: ") +
                             mount.Error()));
        m_server->Server().ClearRequestLog();
        const CliRun run = Run({QStringLiteral("update"), QStringLiteral("Alpha"), QStringLiteral("Beta")});
        QCOMPARE(run.status, 1);
        QCOMPARE(run.out, QStringList({UpdateRecordLine("brand", "Alpha", "ALPHA", "V1.1", 5, "installfail"),
                                       UpdateRecordLine("brand", "Beta", "BETA", "V2.0", 5, "installfail")}));
        QCOMPARE(run.err.count(QString::fromLocal8Bit(std::strerror(EROFS))), 2);
        QCOMPARE(FinalMessageLine(run), LookupText("updatecardreadonly"));
        QCOMPARE(m_server->Server().QueriesFor(Served(kAlphaFile)).size(), size_t(1));
        QCOMPARE(m_server->Server().QueriesFor(Served(kBetaFile)).size(), size_t(1));
        int whole = 0;
        for (const CPackageCacheEntry& entry : PackageCacheEntries())
            whole += entry.whole ? 1 : 0;
        QCOMPARE(whole, 2);
        QCOMPARE(LeftoverTempFiles(), QStringList());
    }

    // The private temporary folder on a disk too small for the packages (the card and the package cache have
    // room): every row fails as before, and the user hears once, not once a row or an attempt, which folder
    // cannot be written and the system's words for why.
    void tempFolderFull_data() {
        QTest::addColumn<bool>("fitsInPackage");
        QTest::addColumn<bool>("cached");
        QTest::addColumn<int>("status");
        QTest::newRow("package handed over from the cache") << false << true << 4;
        QTest::newRow("package downloaded without the cache") << false << false << 4;
        QTest::newRow("package extracted") << true << true << 5;
    }

    void tempFolderFull() {
        QFETCH(bool, fitsInPackage);
        QFETCH(bool, cached);
        QFETCH(int, status);
        const QString work = TestRootFolder() + QStringLiteral("/tempfull");
        // Either the package itself or only what it holds is larger than the folder's disk.
        const std::string package =
            fitsInPackage
                ? SevenZipOfZeros(work, QStringLiteral("launcher/big.bin"), qint64(8) << 20)
                : SevenZipPackage(work, Files{{QStringLiteral("launcher/big.bin"), NoiseBytes(6 << 20, 7)}});
        QVERIFY(!package.empty());
        for (const char* file : {kLauncherFile, kAlphaFile, kBetaFile})
            m_server->Server().InjectFault(Served(file), StandInFault::Raw(200, package));
        const QString settings = QFileInfo(m_program).path() + QStringLiteral("/option.ini");
        const QByteArray usualSettings = ReadTestFile(settings);
        const auto restoreSettings = qScopeGuard([&] { WriteTestFile(settings, usualSettings); });
        if (!cached)
            WriteTestFile(settings, usualSettings + "[CACHE]\nenabled=0\n");

        // Unmounted when the case ends, however it ends. Room for the calls' answers (a program built with
        // ThreadSanitizer takes a few hundred kilobytes there for a moment), none for the package.
        CCardMount mount(QString::fromLocal8Bit(qgetenv("TMPDIR")), QStringLiteral("size=4m"));
        if (!mount.Mounted())
            QSKIP(qPrintable(QStringLiteral("no tmpfs could be mounted at TMPDIR: ") + mount.Error()));
        const CliRun run = Run({QStringLiteral("update")});
        QCOMPARE(run.status, 1);
        // Each row fails as the case says; in the extraction case a row downloading ahead may find the disk
        // taken by the row extracting before it, and fail at its download instead.
        const auto failures = [status, this](const char* kind, const char* name, const char* path,
                                             const char* version) {
            QStringList lines{
                UpdateRecordLine(kind, name, path, version, status, status == 4 ? "downloadfail" : "installfail")};
            if (status == 5)
                lines << UpdateRecordLine(kind, name, path, version, 4, "downloadfail");
            return lines;
        };
        QCOMPARE(run.out.size(), 3);
        QVERIFY2(failures("package", "Launcher", "", "V3.0").contains(run.out[0]) &&
                     failures("brand", "Alpha", "ALPHA", "V1.1").contains(run.out[1]) &&
                     failures("brand", "Beta", "BETA", "V2.0").contains(run.out[2]),
                 qPrintable(run.out.join(QLatin1Char('\n'))));
        const QString cause = LookupText("tempnotwritable")
                                  .arg(QDir::toNativeSeparators(PrivateTempFolder().chopped(1)),
                                       QString::fromLocal8Bit(std::strerror(ENOSPC)));
        QVERIFY2(run.err.count(cause) == 1, qPrintable(run.err));
        // The disk is to blame, not the packages: no row tells a cause of its package's.
        const QString packageCause = LookupText("installnotdone").arg(QString(), QString(), QString());
        QVERIFY2(!run.err.contains(packageCause.chopped(1).trimmed()), qPrintable(run.err));
        QCOMPARE(FilesBelow(m_card), QStringList());
        QCOMPARE(LeftoverTempFiles(), QStringList());
    }

    // The program killed while it extracts Alpha's package, or while it copies it onto the card; then
    // started again.
    void killedDuringUpdate_data() {
        QTest::addColumn<bool>("whileCopying");
        QTest::newRow("while extracting") << false;
        QTest::newRow("while copying") << true;
    }

    void killedDuringUpdate() {
        QFETCH(bool, whileCopying);
        // A package large enough that extracting and copying it take a while.
        Files slowAlpha = m_packages->alpha;
        for (int i = 1; i <= 6; ++i)
            slowAlpha.insert(QStringLiteral("CarDB/ALPHA/V1.1/big/%1.bin").arg(i),
                             QByteArray(16 << 20, char(i)));
        const std::string slowArchive =
            SevenZipPackage(TestRootFolder() + QStringLiteral("/slow"), slowAlpha);
        QVERIFY(!slowArchive.empty());
        m_server->Server().InjectFault(Served(kAlphaFile), StandInFault::Raw(200, slowArchive));

        // What the program extracts lands in the folder of its run.
        const auto watched = [&] {
            if (whileCopying)
                return m_card + QStringLiteral("/CarDB/ALPHA/V1.1");
            const QString download = RunDownloadFile();
            return download.isEmpty()
                       ? QString()
                       : QFileInfo(download).path() + QStringLiteral("/package/CarDB/ALPHA/V1.1");
        };
        QProcess process;
        process.setProcessEnvironment(EnvironmentWithPassword(kPassword));
        process.start(m_program, {QStringLiteral("--server"), m_server->BaseUrl(), QStringLiteral("--user"),
                                  QStringLiteral("mechanic"), QStringLiteral("--card"), m_card,
                                  QStringLiteral("update"), QStringLiteral("Alpha")});
        QVERIFY(process.waitForStarted());
        bool killed = false;
        while (!killed && !process.waitForFinished(0)) {
            if (!watched().isEmpty() && !QDir(watched()).isEmpty()) {
                ::kill(pid_t(process.processId()), SIGKILL);
                killed = true;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        QVERIFY(process.waitForFinished(60000));
        QVERIFY2(killed, "the program ended before it reached the point where it was to be killed");
        QCOMPARE(process.exitStatus(), QProcess::CrashExit);
        qInfo("Left by the killed program: %s", qPrintable(LeftoverTempFiles().join(QStringLiteral(", "))));

        // Whatever of Alpha reached the card does not count: an update takes it on again.
        QVERIFY(!QFileInfo::exists(m_card + QStringLiteral("/CarDB/ALPHA/V1.1/data.EN")));
        QVERIFY(!ListedUpToDate(QStringLiteral("Alpha")));

        // The next run clears the folder the dead one left (nobody holds its lock) once it is past the age at
        // which a run may still be making it, as it is by the time the program is started again here.
        const QStringList runs = QDir(PrivateTempFolder()).entryList({QStringLiteral("run*")}, QDir::Dirs);
        QCOMPARE(runs.size(), 1);
        const timespec anHourAgo{time(nullptr) - 3600, 0};
        const timespec times[2] = {anHourAgo, anHourAgo};
        QCOMPARE(
            utimensat(AT_FDCWD, QFile::encodeName(PrivateTempFolder() + runs.first()).constData(), times, 0),
            0);
        const CliRun run = Run({QStringLiteral("update")});
        QVERIFY2(run.status == 0, qPrintable(run.err));
        VerifyCardComplete(slowAlpha);
        QCOMPARE(LeftoverTempFiles(), QStringList());
        QVERIFY(ListedUpToDate(QStringLiteral("Alpha")));
    }
};

ZELKA_TEST_MAIN(TestFaultsCli)
#include "test_faults_cli.moc"
