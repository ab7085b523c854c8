#include "support/test_support.h"

#include "platform/card_drive.h"
#include "platform/named_mutex.h"
#include "platform/process.h"
#include "platform/system_language.h"
#include "platform/task_control.h"
#include "platform/temp_folder.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A process of the test's that holds an exclusive flock on path until it is killed.
// Another process that holds the lock on path from the moment Held() is true. A probe must not take the lock
// before it does: the probe would then hold it itself, and the holder would wait for a gap between probes.
struct CLockHolder {
    explicit CLockHolder(const QString& path) {
        process.start(QStringLiteral("flock"),
                      {QStringLiteral("--no-fork"), path, QStringLiteral("sh"), QStringLiteral("-c"),
                       QStringLiteral("echo held; exec sleep 30")});
    }
    bool Held() { return process.waitForReadyRead(30000) && process.readAll().startsWith("held"); }
    ~CLockHolder() {
        process.kill();
        process.waitForFinished();
    }
    QProcess process;
};

// Sets access and modification time one hour back. Call it after the folder's content is written,
// because a new entry would refresh the folder's modification time.
void MakeOld(const QString& path) {
    const timespec anHourAgo{time(nullptr) - 3600, 0};
    const timespec times[2] = {anHourAgo, anHourAgo};
    QCOMPARE(utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

} // namespace

class TestPlatform : public QObject {
    Q_OBJECT

private:
    // Reads the variable on each call, so the result follows a case that changes TMPDIR.
    QString TempBase() const { return QString::fromLocal8Bit(qgetenv("TMPDIR")); }
    // Has no trailing slash, unlike what PrivateTempFolder returns: with one, lstat would follow a
    // symbolic link instead of looking at the link itself.
    QString OwnFolderName() const { return TempBase() + QStringLiteral("/zelka-update-%1").arg(geteuid()); }

private slots:
    void init() {
        // Each case starts without the private folder; the cases make it in the state they need.
        QDir folder(OwnFolderName());
        // The symbolic link case leaves a link here. It is removed as a file, since a recursive
        // removal could go through it and empty the target.
        if (QFileInfo(OwnFolderName()).isSymLink())
            QFile::remove(OwnFolderName());
        else
            folder.removeRecursively();
    }

    void privateTempFolderIsMadeOwnerOnly() {
        QString error;
        const QString folder = PrivateTempFolder(&error);
        QCOMPARE(folder, OwnFolderName() + QLatin1Char('/'));
        QVERIFY(error.isEmpty());
        struct stat info {};
        QCOMPARE(lstat(QFile::encodeName(OwnFolderName()).constData(), &info), 0);
        // The mask drops the file type bits, which st_mode also carries, and leaves the
        // permissions for the comparison.
        QCOMPARE(int(info.st_mode & 0777), 0700);
        // A second call finds the same folder.
        QCOMPARE(PrivateTempFolder(), folder);
    }

    void privateTempFolderRefusesSymbolicLink() {
        const QString target = TempBase() + QStringLiteral("/elsewhere");
        // The target is a real, usable folder, so the refusal can come only from the link. That it
        // is still empty at the end shows that nothing was written through the link.
        QVERIFY(QDir().mkpath(target));
        QVERIFY(QFile::link(target, OwnFolderName()));
        QString error;
        QCOMPARE(PrivateTempFolder(&error), QString());
        QVERIFY2(error.contains(QStringLiteral("symbolic link")), qPrintable(error));
        QVERIFY(QDir(target).isEmpty());
    }

    void privateTempFolderRefusesAnotherUsersFolder() {
        if (geteuid() != 0)
            QSKIP("needs root to give the folder to another user");
        QVERIFY(QDir().mkpath(OwnFolderName()));
        // The id need not belong to an existing account; it just has to differ from the caller's,
        // which is 0 here.
        QCOMPARE(chown(QFile::encodeName(OwnFolderName()).constData(), 54321, 54321), 0);
        QString error;
        QCOMPARE(PrivateTempFolder(&error), QString());
        QVERIFY2(error.contains(QStringLiteral("another user")), qPrintable(error));
    }

    void uniqueTempFilesUseThePrefix() {
        const QString folder = PrivateTempFolder();
        const QString first = MakeUniqueTempFile(folder, QStringLiteral("subcar"));
        const QString second = MakeUniqueTempFile(folder, QStringLiteral("subcar"));
        QVERIFY(!first.isEmpty());
        QVERIFY(first != second);
        // Checks three of the six characters, so the case holds whether the name keeps all of
        // "subcar" or just its start.
        QVERIFY(QFileInfo(first).fileName().startsWith(QStringLiteral("sub")));
        QVERIFY(first.endsWith(QStringLiteral(".tmp")));
        QVERIFY(QFileInfo(first).isFile());
        // A folder that does not exist gives an empty path; it is not created on the way.
        QCOMPARE(MakeUniqueTempFile(TempBase() + QStringLiteral("/missing"), QStringLiteral("x")), QString());
    }

    void atomicWriteReplacesWholeFile() {
        const QString path = PrivateTempFolder() + QStringLiteral("file.txt");
        // The old text is longer on purpose: writing "new" over its start without truncating would
        // leave "new and longer".
        WriteTestFile(path, "old and longer");
        QVERIFY(WriteFileAtomically(path, "new"));
        QCOMPARE(ReadTestFile(path), QByteArray("new"));
        // Hidden files are listed too, so a temporary file left beside the target would show up.
        // The folder held nothing before, thanks to init.
        QCOMPARE(QDir(PrivateTempFolder()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("file.txt")});
        QVERIFY(!WriteFileAtomically(TempBase() + QStringLiteral("/missing/file.txt"), "x"));
    }

    void namedMutexIsExclusiveAndReleased() {
        CNamedMutex first;
        CNamedMutex second;
        QCOMPARE(first.Acquire(QStringLiteral("testMutex")), LockResult::Acquired);
        QCOMPARE(second.Acquire(QStringLiteral("testMutex")), LockResult::HeldElsewhere);
        QCOMPARE(second.Acquire(QStringLiteral("otherMutex")), LockResult::Acquired);
        first.Release();
        QCOMPARE(second.Acquire(QStringLiteral("testMutex")), LockResult::Acquired);
    }

    void namedMutexHeldByAnotherProcess() {
        CNamedMutex mutex;
        {
            CLockHolder holder(CNamedMutex::LockFilePath(QStringLiteral("heldElsewhere")));
            QVERIFY(holder.Held());
            QCOMPARE(mutex.Acquire(QStringLiteral("heldElsewhere")), LockResult::HeldElsewhere);
        }
        QCOMPARE(mutex.Acquire(QStringLiteral("heldElsewhere")), LockResult::Acquired);
    }

    void relativeTmpdirIsTakenBelowTheCurrentFolder() {
        const QByteArray base = qgetenv("TMPDIR");
        const QString current = QDir::currentPath();
        QVERIFY(QDir().mkpath(TempBase() + QStringLiteral("/relative")));
        QVERIFY(QDir::setCurrent(TempBase()));
        qputenv("TMPDIR", "relative");
        const QString folder = PrivateTempFolder();
        // Restored before the comparison, because TempBase reads TMPDIR as well and a failing
        // QCOMPARE returns at once, which would leave later cases with the relative value.
        qputenv("TMPDIR", base);
        QDir::setCurrent(current);
        QCOMPARE(folder, TempBase() + QStringLiteral("/relative/zelka-update-%1/").arg(geteuid()));
    }

    // Two runs never share a folder, whatever else they share; a folder goes with its run, and what a killed
    // run left goes with the next run, but never a folder that a live run holds or is still making.
    void runFoldersAreEachRunsOwn() {
        QString firstPath;
        {
            CRunFolder first;
            CRunFolder second;
            QVERIFY(first.Create());
            QVERIFY(second.Create());
            firstPath = first.Path();
            QVERIFY(first.Path() != second.Path());
            QVERIFY(first.Path().startsWith(PrivateTempFolder()));
            CFolderLock probe;
            QCOMPARE(probe.Acquire(first.Path()), LockResult::HeldElsewhere);
        }
        QVERIFY(!QFileInfo::exists(firstPath));

        const QString temporary = PrivateTempFolder();
        for (const char* name : {"runKILLED", "runALIVE1", "runYOUNG1"}) {
            WriteTestFile(temporary + QLatin1String(name) + QStringLiteral("/BremSD/x"), "x");
            if (QLatin1String(name) != QLatin1String("runYOUNG1"))
                MakeOld(temporary + QLatin1String(name));
        }
        CLockHolder alive(temporary + QStringLiteral("runALIVE1"));
        QVERIFY(alive.Held());
        CFolderLock probe;
        QCOMPARE(probe.Acquire(temporary + QStringLiteral("runALIVE1")), LockResult::HeldElsewhere);
        CRunFolder next;
        QVERIFY(next.Create());
        QVERIFY(!QFileInfo::exists(temporary + QStringLiteral("runKILLED")));
        QVERIFY(QFileInfo::exists(temporary + QStringLiteral("runALIVE1/BremSD/x")));
        QVERIFY(QFileInfo::exists(temporary + QStringLiteral("runYOUNG1/BremSD/x")));
    }

    // A paused task waits on its control, without going on, until it is continued or stopped; the quit
    // reaches every task.
    void taskControlPausesAndStops() {
        CWorker worker;
        // Marks how far the task got: 1 before the first wait, 2 before the second, 3 after the
        // stop.
        std::atomic<int> passed{0};
        std::atomic<bool> wentOn{false};
        worker.Start([&] {
            CTaskControl& control = TaskControlOfThisThread();
            control.Pause();
            passed = 1;
            // Blocks while paused, then gives true after a Resume and false after a stop.
            wentOn = control.Proceed();
            control.Pause();
            passed = 2;
            wentOn = control.Proceed();
            passed = 3;
        });
        QTRY_COMPARE(passed.load(), 1);
        // Gives a task that wrongly ignores the pause time to move on and be noticed.
        QTest::qWait(100);
        QCOMPARE(passed.load(), 1);
        worker.Control().Resume();
        QTRY_COMPARE(passed.load(), 2);
        QVERIFY(wentOn.load());
        QTest::qWait(100);
        QCOMPARE(passed.load(), 2);
        RequestStopOfEveryTask();
        // Once joined, the task has written its last values, so passed and wentOn can be read
        // without polling.
        worker.Join();
        // The flag counts for the whole process, so later cases would find their tasks stopped
        // already. It is cleared after Join, since an earlier reset could let the paused task miss
        // the stop and Join would hang.
        g_stopRequested = 0;
        QCOMPARE(passed.load(), 3);
        QVERIFY(!wentOn.load());
        // A control's own stop ends a wait at once.
        CTaskControl control;
        // The stop comes before the wait begins, so the control has to remember it.
        control.RequestStop();
        QVERIFY(!control.WaitFor(std::chrono::minutes(10)));
    }

    void stopEndsAProgramTheTaskRuns() {
        CWorker worker;
        // Starts at a value the call is not expected to give, so a task that never ran is told
        // apart from the -1 of a stopped program.
        std::atomic<int> status{-2};
        worker.Start([&] {
            status = RunProcessAndWait({QStringLiteral("/bin/sleep"), QStringLiteral("60")});
        });
        // Time for the task to get sleep running, so that the stop meets a live program.
        QTest::qWait(200);
        worker.Control().RequestStop();
        worker.Join();
        // sleep ends with 0 when it is left to its end.
        QCOMPARE(status.load(), -1);
    }

    void folderLockHeldByAnotherProcess() {
        const QString folder = TempBase() + QStringLiteral("/card");
        QVERIFY(QDir().mkpath(folder));
        CFolderLock lock;
        {
            CLockHolder holder(folder);
            QVERIFY(holder.Held());
            QCOMPARE(lock.Acquire(folder), LockResult::HeldElsewhere);
        }
        QCOMPARE(lock.Acquire(folder), LockResult::Acquired);
        QCOMPARE(CFolderLock().Acquire(TempBase() + QStringLiteral("/missing")), LockResult::Failed);
    }

    // gettext's order: LC_ALL, LC_MESSAGES, LANG for the locale; LANGUAGE before it, unless the locale is C.
    void preferredLocales_data() {
        QTest::addColumn<QByteArray>("lcAll");
        QTest::addColumn<QByteArray>("lcMessages");
        QTest::addColumn<QByteArray>("lang");
        QTest::addColumn<QByteArray>("language");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("LC_MESSAGES over LANG")
            << QByteArray() << QByteArray("ru_RU.UTF-8") << QByteArray("de_DE.UTF-8") << QByteArray()
            << QStringList{QStringLiteral("ru_RU.UTF-8")};
        QTest::newRow("LC_ALL over both")
            << QByteArray("zh_CN.UTF-8") << QByteArray("ru_RU.UTF-8") << QByteArray("de_DE.UTF-8")
            << QByteArray() << QStringList{QStringLiteral("zh_CN.UTF-8")};
        // LANGUAGE is a list split at colons and kept in order, with the locale itself as the last
        // choice: "fr:pt_BR" and de_DE.UTF-8 give three names.
        QTest::newRow("LANGUAGE first")
            << QByteArray() << QByteArray() << QByteArray("de_DE.UTF-8") << QByteArray("fr:pt_BR")
            << QStringList{QStringLiteral("fr"), QStringLiteral("pt_BR"), QStringLiteral("de_DE.UTF-8")};
        QTest::newRow("C locale: no translation")
            << QByteArray("C") << QByteArray() << QByteArray() << QByteArray("de") << QStringList();
        // The character set after the dot does not matter: C.UTF-8 still counts as C, so LANGUAGE
        // is ignored.
        QTest::newRow("C.UTF-8 locale")
            << QByteArray() << QByteArray() << QByteArray("C.UTF-8") << QByteArray("de") << QStringList();
        // With no locale set the result is as for C, and LANGUAGE alone brings in no translation.
        QTest::newRow("nothing set") << QByteArray() << QByteArray() << QByteArray() << QByteArray("de")
                                     << QStringList();
    }
    void preferredLocales() {
        QFETCH(QByteArray, lcAll);
        QFETCH(QByteArray, lcMessages);
        QFETCH(QByteArray, lang);
        QFETCH(QByteArray, language);
        QFETCH(QStringList, names);
        // All four are set for each row, so nothing from the caller's environment or the row
        // before shows through.
        qputenv("LC_ALL", lcAll);
        qputenv("LC_MESSAGES", lcMessages);
        qputenv("LANG", lang);
        qputenv("LANGUAGE", language);
        QCOMPARE(PreferredLocaleNames(), names);
        qputenv("LC_ALL", "C");
        qputenv("LC_MESSAGES", "");
        qputenv("LANG", "C");
        qputenv("LANGUAGE", "");
    }

    void extraRootsAreCardRoots() {
        const QString card = TempBase() + QStringLiteral("/card");
        QVERIFY(QDir().mkpath(card));
        // A trailing slash, on the path here or in the list on the next line, makes no difference
        // to the match.
        QVERIFY(IsRemovableRoot(card + QLatin1Char('/'), {card}));
        QVERIFY(IsRemovableRoot(card, {card + QStringLiteral("//")}));
        QVERIFY(!IsRemovableRoot(card, {}));
        // Being listed is not enough: this folder was never made.
        QVERIFY(!IsRemovableRoot(card + QStringLiteral("/sub"), {card + QStringLiteral("/sub")}));
        // An empty path is no root, even when the list holds an empty entry too.
        QVERIFY(!IsRemovableRoot(QString(), {QString()}));
    }

    void freeBytes() {
        QVERIFY(FreeBytesForCaller(TempBase()) > 0);
        // Zero also stands for a failed query, so a caller cannot tell a full disk from a missing
        // folder by it.
        QCOMPARE(FreeBytesForCaller(TempBase() + QStringLiteral("/missing")), uint64_t(0));
        QCOMPARE(FreeBytesForCaller(QString()), uint64_t(0));
    }

    void processesRunWithAnArgumentVector() {
        QCOMPARE(RunProcessAndWait({QStringLiteral("/bin/true")}), 0);
        QCOMPARE(RunProcessAndWait({QStringLiteral("/bin/false")}), 1);
        // -1 means the program could not be run, which no exit code can be, as those go from 0 to
        // 255.
        QCOMPARE(RunProcessAndWait({QStringLiteral("/missing/program")}), -1);
        // The argument reaches the program as one word, blanks and quotes included; no shell reads it.
        const QString marker = TempBase() + QStringLiteral("/a b'; touch x");
        QCOMPARE(RunProcessAndWait({QStringLiteral("/usr/bin/touch"), marker}), 0);
        QVERIFY(QFileInfo::exists(marker));
    }

    void detachedProcessRunsOnItsOwn() {
        const QString marker = TempBase() + QStringLiteral("/detached");
        QVERIFY(StartDetachedProcess({QStringLiteral("/usr/bin/touch"), marker}));
        // Polled, because the start does not wait for the program to finish.
        QTRY_VERIFY(QFileInfo::exists(marker));
        // A program that cannot be started is still reported to the caller, although nobody waits
        // for it.
        QVERIFY(!StartDetachedProcess({QStringLiteral("/missing/program")}));
    }

    void runningProgramPath() {
        // Ties the case to the name of the test binary; renaming that means changing this line.
        QCOMPARE(QFileInfo(RunningProgramPath()).fileName(), QStringLiteral("test_platform"));
    }
};

ZELKA_TEST_MAIN(TestPlatform)
#include "test_platform.moc"
