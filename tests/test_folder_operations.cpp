#include "support/test_support.h"

#include "core/globals.h"
#include "install/file_operations.h"
#include "install/folder_operations.h"
#include "install/update_log.h"
#include "platform/card_drive.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <sys/stat.h>

namespace {

QStringList TreeListing(const QString& folder) {
    QStringList paths;
    QDirIterator walk(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    while (walk.hasNext())
        paths.append(QDir(folder).relativeFilePath(walk.next()));
    paths.sort();
    return paths;
}

void MakeWriteProtected(const QString& path) {
    QCOMPARE(chmod(QFile::encodeName(path).constData(), 0444), 0);
}

bool RefuseRemovingKept(const QString& path) {
    return !path.endsWith(QLatin1String("/kept.txt")) && RemoveFileOnDisk(path);
}

// Every path the copier opened for writing, in order.
QStringList g_openedForWriting;

int RecordOrRefuseLocked(const QString& path) {
    g_openedForWriting.append(path);
    if (path.contains(QLatin1String("locked"))) {
        errno = EIO;
        return -1;
    }
    return OpenFileOnDiskForWriting(path);
}

int RefuseEverything(const QString&) {
    errno = EROFS;
    return -1;
}

} // namespace

class TestFolderOperations : public QObject {
    Q_OBJECT

private:
    QString m_work;

    QString Path(const char* relative) const { return m_work + QLatin1Char('/') + QLatin1String(relative); }

    // A small tree: nested folders, a hidden file and a write-protected file.
    void MakeTree(const QString& root) {
        WriteTestFile(root + QStringLiteral("/top.txt"), "top");
        WriteTestFile(root + QStringLiteral("/.hidden"), "hidden");
        WriteTestFile(root + QStringLiteral("/sub/deeper/file.bin"), QByteArray(3000, 'b'));
        WriteTestFile(root + QStringLiteral("/sub/protected.txt"), "protected");
        QVERIFY(QDir().mkpath(root + QStringLiteral("/empty")));
        MakeWriteProtected(root + QStringLiteral("/sub/protected.txt"));
    }

private slots:
    void init() {
        m_work = TestRootFolder() + QStringLiteral("/work");
        QDir(m_work).removeRecursively();
        QVERIFY(QDir().mkpath(m_work));
        SetFileOperationsForTesting(nullptr, nullptr);
        g_openedForWriting.clear();
        g_sdCardRoot.clear();
    }

    void cleanup() { SetFileOperationsForTesting(nullptr, nullptr); }

    void removeFolderTreeRemovesEverything() {
        MakeTree(Path("tree"));
        QVERIFY(RemoveFolderTree(Path("tree/")));
        QVERIFY(!QFileInfo::exists(Path("tree")));
        QVERIFY(!RemoveFolderTree(QString()));
        QVERIFY(!RemoveFolderTree(Path("tree")));
    }

    void removeFolderTreeKeepsWhatCannotBeRemoved() {
        MakeTree(Path("tree"));
        WriteTestFile(Path("tree/sub/kept.txt"), "kept");
        SetFileOperationsForTesting(RefuseRemovingKept, nullptr);
        QVERIFY(!RemoveFolderTree(Path("tree")));
        QCOMPARE(TreeListing(Path("tree")), (QStringList{"sub", "sub/kept.txt"}));
    }

    void removeFolderTreeDoesNotFollowLinks() {
        WriteTestFile(Path("elsewhere/precious.txt"), "precious");
        WriteTestFile(Path("tree/a.txt"), "a");
        QVERIFY(QFile::link(Path("elsewhere"), Path("tree/folder-link")));
        QVERIFY(QFile::link(Path("elsewhere/precious.txt"), Path("tree/file-link")));
        QVERIFY(RemoveFolderTree(Path("tree")));
        QCOMPARE(ReadTestFile(Path("elsewhere/precious.txt")), QByteArray("precious"));
    }

    void copyFolderTreeCopiesAndReplaces() {
        MakeTree(Path("source"));
        const QDateTime stamp(QDate(2020, 3, 1), QTime(12, 0), Qt::UTC);
        QFile top(Path("source/top.txt"));
        QVERIFY(top.open(QIODevice::ReadWrite) && top.setFileTime(stamp, QFileDevice::FileModificationTime));
        top.close();
        // A write-protected file at the target is replaced like any other.
        WriteTestFile(Path("target/top.txt"), "old content, longer");
        MakeWriteProtected(Path("target/top.txt"));
        WriteTestFile(Path("target/unrelated.txt"), "stays");

        bool everyFileArrived = false;
        QVERIFY(CopyFolderTree(Path("source"), Path("target/"), &everyFileArrived));
        QVERIFY(everyFileArrived);
        QStringList expected = TreeListing(Path("source")) << QStringLiteral("unrelated.txt");
        expected.sort();
        QCOMPARE(TreeListing(Path("target")), expected);
        QCOMPARE(ReadTestFile(Path("target/top.txt")), QByteArray("top"));
        QCOMPARE(ReadTestFile(Path("target/sub/deeper/file.bin")), QByteArray(3000, 'b'));
        QCOMPARE(QFileInfo(Path("target/top.txt")).lastModified(), stamp);
    }

    // A link in a package could name any file of the computer: the copy onto the card neither follows nor
    // copies it.
    void copyFolderTreeSkipsLinks() {
        WriteTestFile(Path("elsewhere/precious.txt"), "precious");
        WriteTestFile(Path("source/a.txt"), "a");
        QVERIFY(QFile::link(Path("elsewhere/precious.txt"), Path("source/file-link")));
        QVERIFY(QFile::link(Path("elsewhere"), Path("source/folder-link")));
        bool everyFileArrived = false;
        QVERIFY(CopyFolderTree(Path("source"), Path("target"), &everyFileArrived));
        QVERIFY(everyFileArrived);
        QCOMPARE(TreeListing(Path("target")), QStringList{QStringLiteral("a.txt")});
    }

    void copyFolderTreeReportsFilesThatDidNotArrive() {
        MakeTree(Path("source"));
        WriteTestFile(Path("source/sub/locked.txt"), "cannot be written");
        SetFileOperationsForTesting(nullptr, RecordOrRefuseLocked);
        bool everyFileArrived = true;
        QVERIFY(CopyFolderTree(Path("source"), Path("target"), &everyFileArrived));
        QVERIFY(!everyFileArrived);
        QVERIFY(!QFileInfo::exists(Path("target/sub/locked.txt")));
        QCOMPARE(ReadTestFile(Path("target/sub/deeper/file.bin")), QByteArray(3000, 'b'));

        // The target's parent must exist: only one level is created.
        SetFileOperationsForTesting(nullptr, nullptr);
        QVERIFY(CopyFolderTree(Path("source"), Path("missing/target"), &everyFileArrived));
        QVERIFY(!everyFileArrived);
        QVERIFY(!CopyFolderTree(QString(), Path("target"), &everyFileArrived));
    }

    void copyFolderTreeHoldsMarkerFilesBack_data() {
        QTest::addColumn<bool>("withFailure");
        QTest::newRow("every file arrives") << false;
        QTest::newRow("a file fails") << true;
    }
    void copyFolderTreeHoldsMarkerFilesBack() {
        QFETCH(bool, withFailure);
        WriteTestFile(Path("source/CarDB/BRAND/v1.0/data.en"), "marker");
        WriteTestFile(Path("source/CarDB/BRAND/v1.0/zz-last-by-name.bin"), "payload");
        WriteTestFile(Path("source/CarDB/BRAND/v1.0/aa.bin"), "payload");
        if (withFailure)
            WriteTestFile(Path("source/CarDB/BRAND/v1.0/locked.bin"), "payload");
        SetFileOperationsForTesting(nullptr, RecordOrRefuseLocked);
        const auto isMarker = [](const QString& relativePath) {
            return QFileInfo(relativePath).fileName().startsWith(QLatin1String("data."));
        };
        bool everyFileArrived = false;
        QVERIFY(CopyFolderTree(Path("source"), Path("target"), &everyFileArrived, isMarker));
        QCOMPARE(everyFileArrived, !withFailure);
        const QString marker = Path("target/CarDB/BRAND/v1.0/data.en");
        // A marker stands for a whole version: it arrives last, and only onto a tree that arrived whole.
        QCOMPARE(QFileInfo::exists(marker), !withFailure);
        if (!withFailure)
            QCOMPARE(g_openedForWriting.last(), marker);
        QCOMPARE(ReadTestFile(Path("target/CarDB/BRAND/v1.0/zz-last-by-name.bin")), QByteArray("payload"));
    }

    void folderSizeCountsLargeFilesWhole() {
        const qint64 fiveGiB = qint64(5) << 30;
        QFile large(Path("tree/large.bin"));
        QVERIFY(QDir().mkpath(Path("tree")));
        QVERIFY(large.open(QIODevice::WriteOnly));
        QVERIFY(large.resize(fiveGiB)); // sparse: it takes no room
        large.close();
        WriteTestFile(Path("tree/sub/ten.bin"), QByteArray(10, 'x'));
        WriteTestFile(Path("tree/.hidden-file"), QByteArray(7, 'x'));
        WriteTestFile(Path("tree/.hidden-folder/not-counted.bin"), QByteArray(1000, 'x'));
        QVERIFY(QFile::link(Path("tree/sub"), Path("tree/sub-link")));
        QCOMPARE(FolderSize(Path("tree/")), uint64_t(fiveGiB + 10 + 7));
        QCOMPARE(FolderSize(Path("missing")), uint64_t(0));
    }

    void freeSpaceOnCardAsksTheCardRoot() {
        QCOMPARE(FreeSpaceOnCard(), uint64_t(0));
        g_sdCardRoot = m_work;
        QVERIFY(FreeSpaceOnCard() > 0);
        g_sdCardRoot = Path("no-such-card");
        QCOMPARE(FreeSpaceOnCard(), uint64_t(0));
    }

    void updateLogText_data() {
        QTest::addColumn<QDate>("date");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("7 January 2019") << QDate(2019, 1, 7) << QByteArray(" 1/ 7/2019");
        QTest::newRow("25 December 2019") << QDate(2019, 12, 25) << QByteArray("12/25/2019");
        QTest::newRow("1 March 2020") << QDate(2020, 3, 1) << QByteArray(" 3/ 1/2020");
    }
    void updateLogText() {
        QFETCH(QDate, date);
        QFETCH(QByteArray, text);
        QCOMPARE(UpdateLogText(date), text);
    }

    void writeUpdateLogReplacesTheOldDate() {
        g_sdCardRoot = Path("card");
        WriteTestFile(Path("card/update.log"), "an older and much longer text\r\n");
        WriteUpdateLog();
        QCOMPARE(ReadTestFile(Path("card/update.log")), UpdateLogText(QDate::currentDate()));
    }

    void updateLogThatCannotBeWrittenChangesNothing() {
        g_sdCardRoot = Path("card");
        WriteTestFile(Path("card/update.log"), "12/25/2019");
        WriteTestFile(Path("card/other.txt"), "other");
        SetFileOperationsForTesting(nullptr, RefuseEverything);
        WriteUpdateLog();
        QCOMPARE(ReadTestFile(Path("card/update.log")), QByteArray("12/25/2019"));
        QCOMPARE(TreeListing(Path("card")), (QStringList{"other.txt", "update.log"}));
    }
};

ZELKA_TEST_MAIN(TestFolderOperations)
#include "test_folder_operations.moc"
