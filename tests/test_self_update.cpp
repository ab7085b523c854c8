#include "support/test_support.h"

#include "core/program_folder.h"
#include "core/self_update.h"
#include "platform/named_mutex.h"
#include "ui/startup.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMap>
#include <QProcess>

#include <memory>
#include <sys/stat.h>
#include <vector>

namespace {

const QString kProgramName = QStringLiteral("Zelka Update Utility");
const QByteArray kOldProgram = "old program";
const QByteArray kNewProgram = "new program";

// The helper checks about once a second and settles for a second before replacing; this is ample.
constexpr int kHelperFinishMs = 6000;

int ModeOf(const QString& path) {
    struct stat info {};
    if (stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 07777);
}

void SetMode(const QString& path, int mode) {
    QCOMPARE(chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
}

// Every file below folder with its content and mode, to show that nothing was touched.
QMap<QString, QByteArray> FolderSnapshot(const QString& folder) {
    QMap<QString, QByteArray> snapshot;
    QDirIterator files(folder, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        snapshot.insert(QDir(folder).relativeFilePath(path),
                        QByteArray::number(ModeOf(path), 8) + ':' + ReadTestFile(path));
    }
    return snapshot;
}

bool NamedMutexIsFree(const char* name) {
    CNamedMutex probe;
    return probe.Acquire(QString::fromLatin1(name)) == LockResult::Acquired;
}

} // namespace

class TestSelfUpdate : public QObject {
    Q_OBJECT

private:
    QString m_folder;
    QByteArray m_savedRuntimeDir;
    std::vector<std::unique_ptr<QProcess>> m_processes;

    QString ProgramPath() const { return m_folder + QLatin1Char('/') + kProgramName; }
    QString StagedPath() const { return StagedProgramPathFor(ProgramPath()); }
    QString HelperPath() const { return ReplacementHelperPath(m_folder); }

    // An installed program as delivered: the helper next to the main program, and a new program file
    // waiting in the staging folder. The staged file lacks the executable bit, as a download would.
    void MakeInstallation(const QString& programName, const QString& stagedName, int programMode) {
        QVERIFY(QFile::copy(QString::fromUtf8(ZELKA_HELPER_PATH), HelperPath()));
        SetMode(HelperPath(), 0755);
        WriteTestFile(m_folder + QLatin1Char('/') + programName, kOldProgram);
        SetMode(m_folder + QLatin1Char('/') + programName, programMode);
        if (!stagedName.isEmpty()) {
            WriteTestFile(m_folder + QLatin1Char('/') + stagedName, kNewProgram);
            SetMode(m_folder + QLatin1Char('/') + stagedName, 0644);
        }
    }

    QProcess* Start(const QString& program, const QStringList& arguments) {
        m_processes.push_back(std::make_unique<QProcess>());
        QProcess* process = m_processes.back().get();
        process->start(program, arguments);
        return process->waitForStarted(kHelperFinishMs) ? process : nullptr;
    }

    QProcess* StartHelper() { return Start(HelperPath(), {}); }

    // Another process standing in for the running main program: it holds the main program's mutex until
    // it is killed.
    void StartMainProgramStandIn(QProcess*& holder) {
        const QString lockFile = CNamedMutex::LockFilePath(QString::fromLatin1(kMainProgramMutex));
        holder = Start(QStringLiteral("flock"), {QStringLiteral("--no-fork"), lockFile,
                                                 QStringLiteral("sleep"), QStringLiteral("60")});
        QVERIFY(holder);
        QTRY_VERIFY_WITH_TIMEOUT(!NamedMutexIsFree(kMainProgramMutex), kHelperFinishMs);
    }

    static void VerifyEndsWith(QProcess* process, int exitCode) {
        QVERIFY(process->waitForFinished(kHelperFinishMs));
        QCOMPARE(process->exitStatus(), QProcess::NormalExit);
        QCOMPARE(process->exitCode(), exitCode);
    }

    void VerifyReplaced(const QString& programName, int programMode) {
        const QString program = m_folder + QLatin1Char('/') + programName;
        QCOMPARE(ReadTestFile(program), kNewProgram);
        QCOMPARE(ModeOf(program), programMode);
        QVERIFY(!QFileInfo::exists(StagedPath()));
    }

private slots:
    void init() {
        static int folderNumber = 0;
        // Blanks in the folder make sure no path is ever split on them.
        m_folder = TestRootFolder() + QStringLiteral("/My Tools %1").arg(++folderNumber);
        QVERIFY(QDir().mkpath(m_folder));
        m_savedRuntimeDir = qgetenv("XDG_RUNTIME_DIR");
    }

    void cleanup() {
        for (const auto& process : m_processes) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(kHelperFinishMs);
            }
        }
        m_processes.clear();
        qputenv("XDG_RUNTIME_DIR", m_savedRuntimeDir);
    }

    // The whole hand-over: this process plays the running main program, holding its mutex while it starts
    // the helper, as the main window does when it closes. The helper must not inherit that lock, or it
    // would wait for itself. Without a runtime folder both programs fall back to the private temporary
    // folder and must still find the same lock file.
    void handOverReplacesProgramOnceMainProgramEnds_data() {
        QTest::addColumn<bool>("withRuntimeDir");
        QTest::newRow("runtime folder") << true;
        QTest::newRow("private temporary folder") << false;
    }
    void handOverReplacesProgramOnceMainProgramEnds() {
        QFETCH(bool, withRuntimeDir);
        if (!withRuntimeDir)
            qunsetenv("XDG_RUNTIME_DIR");
        MakeInstallation(kProgramName, QStringLiteral("temp/") + kProgramName, 0755);
        {
            CNamedMutex mainProgram;
            QCOMPARE(mainProgram.Acquire(QString::fromLatin1(kMainProgramMutex)), LockResult::Acquired);
            QVERIFY(StartReplacementHelperWith(HelperPath(), StagedPath()));
            QTest::qWait(1500);
            QCOMPARE(ReadTestFile(ProgramPath()), kOldProgram);
        }
        QTRY_COMPARE_WITH_TIMEOUT(ReadTestFile(ProgramPath()), kNewProgram, kHelperFinishMs);
        VerifyReplaced(kProgramName, 0755);
        // The helper ends on its own once it is done.
        QTRY_VERIFY_WITH_TIMEOUT(NamedMutexIsFree("bremHelperUpdateMutex"), kHelperFinishMs);
    }

    void helperWaitsForMainProgramAndRunsOnlyOnce() {
        MakeInstallation(kProgramName, QStringLiteral("temp/") + kProgramName, 0755);
        const QMap<QString, QByteArray> before = FolderSnapshot(m_folder);
        QProcess* mainProgram = nullptr;
        StartMainProgramStandIn(mainProgram);
        if (QTest::currentTestFailed())
            return;
        QProcess* helper = StartHelper();
        QVERIFY(helper);

        // Long enough for a few checks: the helper keeps waiting and touches nothing.
        QTest::qWait(2500);
        QCOMPARE(helper->state(), QProcess::Running);
        QCOMPARE(FolderSnapshot(m_folder), before);

        QProcess* secondHelper = StartHelper();
        QVERIFY(secondHelper);
        VerifyEndsWith(secondHelper, 1);
        QCOMPARE(FolderSnapshot(m_folder), before);

        mainProgram->kill();
        QVERIFY(mainProgram->waitForFinished(kHelperFinishMs));
        VerifyEndsWith(helper, 0);
        VerifyReplaced(kProgramName, 0755);
    }

    // The new file takes over the old file's permission bits; a write-protected old file is no obstacle,
    // the names are found whatever their letter case, and a deep program folder fits.
    void replacementKeepsProgramMode_data() {
        QTest::addColumn<QString>("programName");
        QTest::addColumn<QString>("stagedName");
        QTest::addColumn<int>("programMode");
        QTest::addColumn<QString>("subfolder");
        const QString staged = QStringLiteral("temp/") + kProgramName;
        QTest::newRow("delivered names") << kProgramName << staged << 0755 << QString();
        QTest::newRow("write-protected program") << kProgramName << staged << 0555 << QString();
        QTest::newRow("other letter case")
            << QStringLiteral("zelka update utility") << QStringLiteral("TEMP/ZELKA UPDATE UTILITY") << 0700
            << QString();
        const QString deep = QStringLiteral("/%1/%2/%3")
                                 .arg(QString(120, QLatin1Char('d')), QString(120, QLatin1Char('e')),
                                      QString(120, QLatin1Char('f')));
        QTest::newRow("long folder path") << kProgramName << staged << 0755 << deep;
    }
    void replacementKeepsProgramMode() {
        QFETCH(QString, programName);
        QFETCH(QString, stagedName);
        QFETCH(int, programMode);
        QFETCH(QString, subfolder);
        m_folder += subfolder;
        QVERIFY(QDir().mkpath(m_folder));
        MakeInstallation(programName, stagedName, programMode);
        QProcess* helper = StartHelper();
        QVERIFY(helper);
        VerifyEndsWith(helper, 0);
        QCOMPARE(ReadTestFile(m_folder + QLatin1Char('/') + programName), kNewProgram);
        QCOMPARE(ModeOf(m_folder + QLatin1Char('/') + programName), programMode);
        QVERIFY(!QFileInfo::exists(m_folder + QLatin1Char('/') + stagedName));
        // The program file was replaced, not joined by a second one under the delivered name.
        QCOMPARE(QDir(m_folder).entryList(QDir::Files).size(), 2);
    }

    // Without a staged file of the program's name there is nothing to put in place, so the installed
    // program must stay exactly as it is.
    void nothingTouchedWithoutStagedProgram_data() {
        QTest::addColumn<QString>("programName");
        QTest::addColumn<QString>("stagedName");
        QTest::newRow("no staged file") << kProgramName << QString();
        QTest::newRow("staging folder without the program")
            << kProgramName << QStringLiteral("temp/other file");
        QTest::newRow("renamed program")
            << QStringLiteral("My Scanner Tool") << QStringLiteral("temp/My Scanner Tool");
    }
    void nothingTouchedWithoutStagedProgram() {
        QFETCH(QString, programName);
        QFETCH(QString, stagedName);
        MakeInstallation(programName, stagedName, 0755);
        const QMap<QString, QByteArray> before = FolderSnapshot(m_folder);
        QProcess* helper = StartHelper();
        QVERIFY(helper);
        VerifyEndsWith(helper, 0);
        QCOMPARE(FolderSnapshot(m_folder), before);
    }

    // A stand-in helper records what it was started with: its own path first, the staged path second,
    // each whole although the folder holds blanks.
    void startsHelperWithArgumentVector() {
        WriteTestFile(HelperPath(), "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"$0.arguments\"\n");
        SetMode(HelperPath(), 0755);
        WriteTestFile(StagedPath(), kNewProgram);
        QVERIFY(StartReplacementHelperWith(HelperPath(), StagedPath()));
        const QString recorded = HelperPath() + QStringLiteral(".arguments");
        const QByteArray expected = QFile::encodeName(HelperPath() + QLatin1Char('\n') + StagedPath() + '\n');
        QTRY_COMPARE_WITH_TIMEOUT(ReadTestFile(recorded), expected, kHelperFinishMs);
        QCOMPARE(ReadTestFile(StagedPath()), kNewProgram);
    }

    void startsNothingWhenAFileIsMissing_data() {
        QTest::addColumn<bool>("withHelper");
        QTest::addColumn<bool>("withStaged");
        QTest::newRow("no helper") << false << true;
        QTest::newRow("no staged program") << true << false;
    }
    void startsNothingWhenAFileIsMissing() {
        QFETCH(bool, withHelper);
        QFETCH(bool, withStaged);
        if (withHelper) {
            WriteTestFile(HelperPath(), "#!/bin/sh\n: > \"$0.started\"\n");
            SetMode(HelperPath(), 0755);
        }
        if (withStaged)
            WriteTestFile(StagedPath(), kNewProgram);
        QVERIFY(!StartReplacementHelperWith(HelperPath(), StagedPath()));
        QTest::qWait(300);
        QVERIFY(!QFileInfo::exists(HelperPath() + QStringLiteral(".started")));
        QCOMPARE(QFileInfo::exists(StagedPath()), withStaged);
    }
};

ZELKA_TEST_MAIN(TestSelfUpdate)
#include "test_self_update.moc"
