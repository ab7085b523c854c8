#include "support/test_support.h"

#include "platform/card_drive.h"
#include "platform/named_mutex.h"
#include "platform/process.h"
#include "platform/system_language.h"
#include "platform/temp_folder.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <sys/stat.h>
#include <unistd.h>

class TestPlatform : public QObject {
    Q_OBJECT

private:
    QString TempBase() const { return QString::fromLocal8Bit(qgetenv("TMPDIR")); }
    QString OwnFolderName() const { return TempBase() + QStringLiteral("/zelka-update-%1").arg(geteuid()); }

private slots:
    void init() {
        // Each case starts without the private folder; the cases make it in the state they need.
        QDir folder(OwnFolderName());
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
        QCOMPARE(int(info.st_mode & 0777), 0700);
        // A second call finds the same folder.
        QCOMPARE(PrivateTempFolder(), folder);
    }

    void privateTempFolderRefusesSymbolicLink() {
        const QString target = TempBase() + QStringLiteral("/elsewhere");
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
        QVERIFY(QFileInfo(first).fileName().startsWith(QStringLiteral("sub")));
        QVERIFY(first.endsWith(QStringLiteral(".tmp")));
        QVERIFY(QFileInfo(first).isFile());
        QCOMPARE(MakeUniqueTempFile(TempBase() + QStringLiteral("/missing"), QStringLiteral("x")), QString());
    }

    void atomicWriteReplacesWholeFile() {
        const QString path = PrivateTempFolder() + QStringLiteral("file.txt");
        WriteTestFile(path, "old and longer");
        QVERIFY(WriteFileAtomically(path, "new"));
        QCOMPARE(ReadTestFile(path), QByteArray("new"));
        QCOMPARE(QDir(PrivateTempFolder()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("file.txt")});
        QVERIFY(!WriteFileAtomically(TempBase() + QStringLiteral("/missing/file.txt"), "x"));
    }

    void namedMutexIsExclusiveAndReleased() {
        CNamedMutex first;
        CNamedMutex second;
        QCOMPARE(first.Acquire(QStringLiteral("testMutex")), CNamedMutex::Result::Acquired);
        QCOMPARE(second.Acquire(QStringLiteral("testMutex")), CNamedMutex::Result::AlreadyExists);
        QCOMPARE(second.Acquire(QStringLiteral("otherMutex")), CNamedMutex::Result::Acquired);
        first.Release();
        QCOMPARE(second.Acquire(QStringLiteral("testMutex")), CNamedMutex::Result::Acquired);
    }

    void namedMutexHeldByAnotherProcess() {
        const QString lockFile = CNamedMutex::LockFilePath(QStringLiteral("heldElsewhere"));
        QProcess holder;
        holder.start(QStringLiteral("flock"),
                     {QStringLiteral("--no-fork"), lockFile, QStringLiteral("sleep"), QStringLiteral("30")});
        QVERIFY(holder.waitForStarted());
        CNamedMutex mutex;
        QTRY_COMPARE(mutex.Acquire(QStringLiteral("heldElsewhere")), CNamedMutex::Result::AlreadyExists);
        holder.kill();
        holder.waitForFinished();
        QCOMPARE(mutex.Acquire(QStringLiteral("heldElsewhere")), CNamedMutex::Result::Acquired);
    }

    void languageIdFromLocale_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<int>("id");
        QTest::newRow("German, Germany") << QStringLiteral("de_DE.UTF-8") << 1031;
        QTest::newRow("German, Austria") << QStringLiteral("de_AT.UTF-8") << 3079;
        QTest::newRow("Japanese") << QStringLiteral("ja_JP") << 1041;
        QTest::newRow("Korean with modifier") << QStringLiteral("ko_KR.UTF-8@x") << 1042;
        QTest::newRow("Russian") << QStringLiteral("ru_RU.KOI8-R") << 1049;
        QTest::newRow("Chinese, PRC") << QStringLiteral("zh_CN.UTF-8") << 2052;
        QTest::newRow("C locale") << QStringLiteral("C") << 0;
        QTest::newRow("language only") << QStringLiteral("de") << 0;
    }
    void languageIdFromLocale() {
        QFETCH(QString, locale);
        QFETCH(int, id);
        QCOMPARE(LanguageIdForLocale(locale), id);
    }

    void systemLanguageReadsVariablesInOrder() {
        qputenv("LC_ALL", "");
        qputenv("LC_MESSAGES", "ru_RU.UTF-8");
        qputenv("LANG", "de_DE.UTF-8");
        QCOMPARE(SystemLanguageId(), 1049);
        qputenv("LC_ALL", "zh_CN.UTF-8");
        QCOMPARE(SystemLanguageId(), 2052);
        qputenv("LC_ALL", "C");
        qputenv("LC_MESSAGES", "");
        qputenv("LANG", "C");
    }

    void extraRootsAreCardRoots() {
        const QString card = TempBase() + QStringLiteral("/card");
        QVERIFY(QDir().mkpath(card));
        QVERIFY(IsRemovableRoot(card + QLatin1Char('/'), {card}));
        QVERIFY(IsRemovableRoot(card, {card + QStringLiteral("//")}));
        QVERIFY(!IsRemovableRoot(card, {}));
        QVERIFY(!IsRemovableRoot(card + QStringLiteral("/sub"), {card + QStringLiteral("/sub")}));
        QVERIFY(!IsRemovableRoot(QString(), {QString()}));
    }

    void freeBytes() {
        QVERIFY(FreeBytesForCaller(TempBase()) > 0);
        QCOMPARE(FreeBytesForCaller(TempBase() + QStringLiteral("/missing")), uint64_t(0));
        QCOMPARE(FreeBytesForCaller(QString()), uint64_t(0));
    }

    void processesRunWithAnArgumentVector() {
        QCOMPARE(RunProcessAndWait({QStringLiteral("/bin/true")}), 0);
        QCOMPARE(RunProcessAndWait({QStringLiteral("/bin/false")}), 1);
        QCOMPARE(RunProcessAndWait({QStringLiteral("/missing/program")}), -1);
        // The argument reaches the program as one word, blanks and quotes included; no shell reads it.
        const QString marker = TempBase() + QStringLiteral("/a b'; touch x");
        QCOMPARE(RunProcessAndWait({QStringLiteral("/usr/bin/touch"), marker}), 0);
        QVERIFY(QFileInfo::exists(marker));
    }

    void detachedProcessRunsOnItsOwn() {
        const QString marker = TempBase() + QStringLiteral("/detached");
        QVERIFY(StartDetachedProcess({QStringLiteral("/usr/bin/touch"), marker}));
        QTRY_VERIFY(QFileInfo::exists(marker));
        QVERIFY(!StartDetachedProcess({QStringLiteral("/missing/program")}));
    }

    void runningProgramPath() {
        QCOMPARE(QFileInfo(RunningProgramPath()).fileName(), QStringLiteral("test_platform"));
    }
};

ZELKA_TEST_MAIN(TestPlatform)
#include "test_platform.moc"
