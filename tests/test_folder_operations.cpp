#include "support/system_call_faults.h"
#include "support/test_support.h"

#include "core/globals.h"
#include "core/startup.h"
#include "core/ui_strings.h"
#include "install/file_operations.h"
#include "install/folder_operations.h"
#include "install/update_log.h"
#include "platform/card_drive.h"
#include "platform/task_control.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <optional>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Every file below folder with its bytes ("path: bytes"), hidden ones too.
QStringList TreeContent(const QString& folder) {
    // Folders do not appear here, so a new empty folder goes unnoticed. Tests that must see one
    // compare TreeListing as well.
    QStringList files;
    QDirIterator walk(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QString path = walk.next();
        files.append(QDir(folder).relativeFilePath(path) + QStringLiteral(": ") +
                     QString::fromUtf8(ReadTestFile(path)));
    }
    files.sort();
    return files;
}

// Looks at the last part of the path only: "CarDB/BRAND/v1.0/data.en" is a marker, while
// "data.x/aa.bin" is not. The comparison is case-sensitive.
bool IsMarker(const QString& relativePath) {
    return QFileInfo(relativePath).fileName().startsWith(QLatin1String("data."));
}

// A failed QCOMPARE in a helper marks the test as failed but returns from the helper only, so the
// calling test runs on.
void MakeWriteProtected(const QString& path) {
    QCOMPARE(chmod(QFile::encodeName(path).constData(), 0444), 0);
}

// The slash in the suffix limits the refusal to files named exactly kept.txt. For these the second
// operand is not evaluated, so the file is not touched on disk.
bool RefuseRemovingKept(const QString& path) {
    return !path.endsWith(QLatin1String("/kept.txt")) && RemoveFileOnDisk(path);
}

// Every path the copier opened for writing, in order.
QStringList g_openedForWriting;

// Stands in for the function that opens files for writing and keeps its contract: a descriptor, or
// -1 with errno set. The path is recorded first, so a refused one is in the list too. Searching
// the whole path for "locked" also catches a temporary name built around the file's name.
int RecordOrRefuseLocked(const QString& path) {
    g_openedForWriting.append(path);
    if (path.contains(QLatin1String("locked"))) {
        errno = EIO;
        return -1;
    }
    return OpenFileOnDiskForWriting(path);
}

// Answers as a read-only file system would, whatever the path.
int RefuseEverything(const QString&) {
    errno = EROFS;
    return -1;
}

// The copy that, undone, takes back the folder the next copy found: undone as the next copy opens its file.
std::optional<CStagedCopy> g_copyToUndo;

int UndoTheOtherCopyFirst(const QString& path) {
    if (g_copyToUndo && path.contains(QLatin1String("second.bin")))
        g_copyToUndo.reset();
    return OpenFileOnDiskForWriting(path);
}

// Every file the copier renamed into place, in order (by the place's path).
QStringList g_putInPlace;

// Records the destination before the rename is tried, so an entry shows an attempt and not yet a
// success.
bool RecordRename(const QString& from, const QString& to) {
    g_putInPlace.append(to);
    return RenameFileOnDisk(from, to);
}

// Renames fail once a payload named "late" is met, as on a card that was taken out half-way.
bool RefuseRenamingLate(const QString& from, const QString& to) {
    // Only a rename whose destination contains "late" fails, and it is not recorded. Others still
    // go through RecordRename, so the list's last entry remains meaningful when no such file
    // exists.
    if (to.contains(QLatin1String("late"))) {
        errno = EIO;
        return false;
    }
    return RecordRename(from, to);
}

// The version's marker cannot be put in place, after every other file was.
bool RefuseRenamingMarker(const QString& from, const QString& to) {
    // The leading slash makes this match the marker's final name only. A rename to a name such as
    // ".data.en.zelka-old" passes, so files can still be moved aside and back.
    if (to.endsWith(QLatin1String("/data.en"))) {
        errno = EIO;
        return false;
    }
    return RenameFileOnDisk(from, to);
}

} // namespace

class TestFolderOperations : public QObject {
    Q_OBJECT

private:
    QString m_work;

    // Joins without tidying, so Path("tree/") keeps its trailing slash. Several tests pass such a
    // path on purpose, to check that the operations accept it.
    QString Path(const char* relative) const { return m_work + QLatin1Char('/') + QLatin1String(relative); }

    // A small tree: nested folders, a hidden file and a write-protected file.
    void MakeTree(const QString& root) {
        WriteTestFile(root + QStringLiteral("/top.txt"), "top");
        WriteTestFile(root + QStringLiteral("/.hidden"), "hidden");
        WriteTestFile(root + QStringLiteral("/sub/deeper/file.bin"), QByteArray(3000, 'b'));
        WriteTestFile(root + QStringLiteral("/sub/protected.txt"), "protected");
        // A folder without files: a removal or copy that handled only files and their parents
        // would miss it.
        QVERIFY(QDir().mkpath(root + QStringLiteral("/empty")));
        // Comes last because the file has to be written before its mode forbids writing.
        MakeWriteProtected(root + QStringLiteral("/sub/protected.txt"));
    }

private slots:
    // Runs once, ahead of the first init. If the table cannot be loaded, Qt Test skips all the
    // tests.
    void initTestCase() { QVERIFY(LoadStringTable(BuiltinStringsResource())); }

    void init() {
        m_work = TestRootFolder() + QStringLiteral("/work");
        // Clears what the previous test or an earlier run left, since many tests compare complete
        // listings. A folder that does not exist counts as removed.
        QDir(m_work).removeRecursively();
        QVERIFY(QDir().mkpath(m_work));
        SetFileOperationsForTesting(nullptr, nullptr);
        g_openedForWriting.clear();
        g_putInPlace.clear();
    }

    // Runs after a failed test too. QVERIFY and QCOMPARE leave the test at once, so a reset at a
    // test's end could be skipped and its faults would reach the next test.
    void cleanup() {
        SetFileOperationsForTesting(nullptr, nullptr, nullptr);
        SetSystemCallFaults({});
    }

    void removeFolderTreeRemovesEverything() {
        MakeTree(Path("tree"));
        QVERIFY(RemoveFolderTree(Path("tree/")).Succeeded());
        QVERIFY(!QFileInfo::exists(Path("tree")));
        QVERIFY(!RemoveFolderTree(QString()).Succeeded());
        QVERIFY(!RemoveFolderTree(Path("tree")).Succeeded());
    }

    void removeFolderTreeKeepsWhatCannotBeRemoved() {
        MakeTree(Path("tree"));
        WriteTestFile(Path("tree/sub/kept.txt"), "kept");
        SetFileOperationsForTesting(RefuseRemovingKept, nullptr);
        QVERIFY(!RemoveFolderTree(Path("tree")).Succeeded());
        QCOMPARE(TreeListing(Path("tree")), (QStringList{"sub", "sub/kept.txt"}));
    }

    void removeFolderTreeDoesNotFollowLinks() {
        WriteTestFile(Path("elsewhere/precious.txt"), "precious");
        WriteTestFile(Path("tree/a.txt"), "a");
        QVERIFY(QFile::link(Path("elsewhere"), Path("tree/folder-link")));
        QVERIFY(QFile::link(Path("elsewhere/precious.txt"), Path("tree/file-link")));
        QVERIFY(RemoveFolderTree(Path("tree")).Succeeded());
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

        QVERIFY(CopyFolderTree(Path("source"), Path("target/")).result.Succeeded());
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
        QVERIFY(CopyFolderTree(Path("source"), Path("target")).result.Succeeded());
        QCOMPARE(TreeListing(Path("target")), QStringList{QStringLiteral("a.txt")});
    }

    // A copy that fails changes no file of the target: what it wrote beside the files goes again, and so do
    // the folders it made.
    void copyFolderTreeThatFailsChangesNothing() {
        MakeTree(Path("source"));
        WriteTestFile(Path("source/sub/locked.txt"), "cannot be written");
        WriteTestFile(Path("target/top.txt"), "old top");
        SetFileOperationsForTesting(nullptr, RecordOrRefuseLocked);
        const CTreeCopy copy = CopyFolderTree(Path("source"), Path("target"));
        QVERIFY(!copy.result.Succeeded());
        QVERIFY2(copy.result.Text().contains(QLatin1String("locked.txt")), qPrintable(copy.result.Text()));
        QCOMPARE(TreeListing(Path("target")), QStringList{QStringLiteral("top.txt")});
        QCOMPARE(ReadTestFile(Path("target/top.txt")), QByteArray("old top"));

        // The target's parent must exist: only one level is created.
        SetFileOperationsForTesting(nullptr, nullptr);
        QVERIFY(!CopyFolderTree(Path("source"), Path("missing/target")).result.Succeeded());
        QVERIFY(!CopyFolderTree(QString(), Path("target")).result.Succeeded());
    }

    void copyFolderTreePutsMarkerFilesInPlaceLast_data() {
        QTest::addColumn<QString>("failing");
        QTest::newRow("every file arrives") << QString();
        QTest::newRow("a file cannot be written") << QStringLiteral("locked.bin");
        QTest::newRow("a file cannot be put in place") << QStringLiteral("late.bin");
    }
    void copyFolderTreePutsMarkerFilesInPlaceLast() {
        QFETCH(QString, failing);
        WriteTestFile(Path("source/CarDB/BRAND/v1.0/data.en"), "marker");
        WriteTestFile(Path("source/CarDB/BRAND/v1.0/zz-last-by-name.bin"), "payload");
        WriteTestFile(Path("source/CarDB/BRAND/v1.0/aa.bin"), "payload");
        if (!failing.isEmpty())
            WriteTestFile(Path("source/CarDB/BRAND/v1.0/") + failing, "payload");
        SetFileOperationsForTesting(nullptr, RecordOrRefuseLocked, RefuseRenamingLate);
        const CTreeCopy copy = CopyFolderTree(Path("source"), Path("target"), IsMarker);
        QCOMPARE(copy.result.Succeeded(), failing.isEmpty());
        const QString marker = Path("target/CarDB/BRAND/v1.0/data.en");
        // A marker stands for a whole version: it is put in place last, and only onto a tree that arrived
        // whole.
        QCOMPARE(QFileInfo::exists(marker), failing.isEmpty());
        if (failing.isEmpty())
            QCOMPARE(g_putInPlace.last(), marker);
        // Nothing half-written stays, and no temporary file.
        for (const QString& path : TreeListing(Path("target")))
            QVERIFY2(!path.endsWith(QLatin1String(".zelka-new")), qPrintable(path));
        if (failing == QLatin1String("locked.bin"))
            QVERIFY(!QFileInfo::exists(Path("target/CarDB/BRAND/v1.0/aa.bin")));
    }

    // Whatever step of a copy fails, the target is left as it was: the files put in place before the failure
    // make way again for those they replaced, the new ones go, and so do the folders the copy made.
    void copyFolderTreeThatFailsLeavesTheTargetAsItWas_data() {
        QTest::addColumn<QString>("failure");
        QTest::newRow("a file cannot be written") << QStringLiteral("write");
        QTest::newRow("the marker cannot be put in place") << QStringLiteral("rename");
        QTest::newRow("the flush before the read-back fails") << QStringLiteral("first flush");
        QTest::newRow("the flush after the renames fails") << QStringLiteral("last flush");
        QTest::newRow("stopped during the read-back") << QStringLiteral("stop");
    }
    void copyFolderTreeThatFailsLeavesTheTargetAsItWas() {
        QFETCH(QString, failure);
        WriteTestFile(Path("source/top.txt"), "new top");
        WriteTestFile(Path("source/CarDB/BRAND/v1.0/aa.bin"), "new aa");
        WriteTestFile(Path("source/CarDB/BRAND/v1.0/new/zz.bin"), "new zz");
        WriteTestFile(Path("source/CarDB/BRAND/v1.0/data.en"), "marker");
        if (failure == QLatin1String("write"))
            WriteTestFile(Path("source/CarDB/BRAND/v1.0/locked.bin"), "cannot be written");
        WriteTestFile(Path("target/top.txt"), "old top");
        WriteTestFile(Path("target/CarDB/BRAND/v1.0/aa.bin"), "old aa");
        WriteTestFile(Path("target/unrelated.txt"), "stays");
        const QStringList before = TreeContent(Path("target"));
        const QStringList foldersBefore = TreeListing(Path("target"));

        CTaskControl control;
        const CTaskControlBinding binding(control);
        CSystemCallFaults faults;
        if (failure == QLatin1String("first flush"))
            faults.flushesBeforeFailure = 0;
        else if (failure == QLatin1String("last flush"))
            faults.flushesBeforeFailure = 1;
        else if (failure == QLatin1String("stop"))
            faults.afterFlush = [&control] { control.RequestStop(); };
        SetSystemCallFaults(faults);
        SetFileOperationsForTesting(nullptr, RecordOrRefuseLocked,
                                    failure == QLatin1String("rename") ? RefuseRenamingMarker : nullptr);
        const CTreeCopy copy = CopyFolderTree(Path("source"), Path("target"), IsMarker, CopyCheck::ReadBack);
        SetSystemCallFaults({});

        QVERIFY(!copy.result.Succeeded());
        QVERIFY2(copy.result.Text().isEmpty() == (failure == QLatin1String("stop")),
                 qPrintable(copy.result.Text()));
        QCOMPARE(TreeContent(Path("target")), before);
        QCOMPARE(TreeListing(Path("target")), foldersBefore);
    }

    // A copy killed between its renames leaves a replaced file beside its place (or, when it was killed
    // between the two renames of a file, instead of it), and one killed while writing leaves a half-written
    // file: the next copy of those files replaces them, and keeps nothing of them once it is whole.
    void copyFolderTreeReplacesWhatAKilledCopyLeft_data() {
        QTest::addColumn<bool>("readBack");
        QTest::newRow("read back") << true;
        QTest::newRow("not read back") << false;
    }
    void copyFolderTreeReplacesWhatAKilledCopyLeft() {
        QFETCH(bool, readBack);
        WriteTestFile(Path("source/top.txt"), "new top");
        WriteTestFile(Path("source/moved.txt"), "new moved");
        WriteTestFile(Path("target/top.txt"), "old top");
        WriteTestFile(Path("target/.top.txt.zelka-old"), "older top");
        WriteTestFile(Path("target/.top.txt.zelka-new"), "half");
        WriteTestFile(Path("target/.moved.txt.zelka-old"), "old moved");
        QVERIFY(CopyFolderTree(Path("source"), Path("target"), {},
                               readBack ? CopyCheck::ReadBack : CopyCheck::None)
                    .result.Succeeded());
        QCOMPARE(TreeContent(Path("target")), (QStringList{"moved.txt: new moved", "top.txt: new top"}));
    }

    // Two rows' copies overlap on one card: the first made a folder that the second found and is about to
    // write into, and the first is undone just then (its files did not read back), taking the folder with it.
    // The second still arrives whole.
    void stagedCopyOutlivesTheFolderAnUndoneCopyTookBack() {
        WriteTestFile(Path("first/shared/deeper/first.bin"), "first");
        WriteTestFile(Path("second/shared/deeper/second.bin"), "second");
        QVERIFY(QDir().mkpath(Path("card")));
        g_copyToUndo.emplace();
        QVERIFY(g_copyToUndo->Write(Path("first"), Path("card")).Succeeded());
        SetFileOperationsForTesting(nullptr, UndoTheOtherCopyFirst);
        CStagedCopy second;
        QVERIFY(second.Write(Path("second"), Path("card")).Succeeded());
        QVERIFY(!g_copyToUndo);
        QVERIFY(second.Finish(CopyCheck::None).result.Succeeded());
        QCOMPARE(TreeContent(Path("card")), QStringList{"shared/deeper/second.bin: second"});
    }

    // On a card root that tells case apart, the copy goes into the folders and files the card already has,
    // whatever their case, as the card's own file system would.
    void copyFolderTreeUsesTheNamesTheTargetHas() {
        WriteTestFile(Path("source/CarDB/Aurora/V2.0/data.EN"), "marker");
        WriteTestFile(Path("source/Readme.TXT"), "new");
        WriteTestFile(Path("target/CARDB/AURORA/V1.0/data.EN"), "old marker");
        WriteTestFile(Path("target/README.txt"), "old");
        QVERIFY(CopyFolderTree(Path("source"), Path("target")).result.Succeeded());
        QCOMPARE(TreeListing(Path("target")),
                 (QStringList{"CARDB", "CARDB/AURORA", "CARDB/AURORA/V1.0", "CARDB/AURORA/V1.0/data.EN",
                              "CARDB/AURORA/V2.0", "CARDB/AURORA/V2.0/data.EN", "README.txt"}));
        QCOMPARE(ReadTestFile(Path("target/README.txt")), QByteArray("new"));
    }

    // A card keeps one entry for names that differ only in case: folders so named become one, and of files
    // so named the newest alone is copied (on a card root that tells case apart as on one that does not).
    void copyFolderTreeMergesNamesDifferingInCase() {
        WriteTestFile(Path("source/db/a.bin"), "a");
        WriteTestFile(Path("source/DB/b.bin"), "b");
        WriteTestFile(Path("source/N.TXT"), "older");
        WriteTestFile(Path("source/n.txt"), "newer");
        const timespec older[2] = {{1577836800, 0}, {1577836800, 0}};
        QCOMPARE(utimensat(AT_FDCWD, QFile::encodeName(Path("source/N.TXT")).constData(), older, 0), 0);
        QVERIFY(CopyFolderTree(Path("source"), Path("target"), {}, CopyCheck::ReadBack).result.Succeeded());
        QCOMPARE(TreeContent(Path("target")), (QStringList{"DB/a.bin: a", "DB/b.bin: b", "n.txt: newer"}));
    }

    // A name that FAT or exFAT refuses, or would change, fails the copy before anything is written, naming
    // the path on the card; the target stays as it was.
    void copyFolderTreeRefusesNamesACardCannotHold_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("colon") << QStringLiteral("a:b");
        QTest::newRow("backslash") << QStringLiteral("a\\b");
        QTest::newRow("trailing dot") << QStringLiteral("dot.");
        QTest::newRow("trailing blank") << QStringLiteral("blank ");
        QTest::newRow("control character") << QStringLiteral("bell\ab");
        QTest::newRow("a folder") << QStringLiteral("what?/inside.txt");
    }

    void copyFolderTreeRefusesNamesACardCannotHold() {
        QFETCH(QString, name);
        WriteTestFile(Path("source/CarDB/X/V1/data.EN"), "marker");
        WriteTestFile(Path("source/CarDB/X/V1/") + name, "refused");
        WriteTestFile(Path("target/keep.txt"), "keep");
        const CTreeCopy copy = CopyFolderTree(Path("source"), Path("target"));
        QVERIFY(!copy.result.Succeeded());
        QCOMPARE(
            copy.result.Text(),
            LookupText("copybadname").arg(Path("target/CarDB/X/V1/") + name.section(QLatin1Char('/'), 0, 0)));
        QCOMPARE(TreeContent(Path("target")), QStringList{QStringLiteral("keep.txt: keep")});
    }

    // Nothing is written through a link found in the target, and nothing else changes either.
    void copyFolderTreeRefusesLinksInTheTarget_data() {
        QTest::addColumn<QString>("link");
        QTest::newRow("a folder") << QStringLiteral("CarDB");
        QTest::newRow("a folder further down") << QStringLiteral("sys/en");
        QTest::newRow("a file") << QStringLiteral("update.log");
    }
    void copyFolderTreeRefusesLinksInTheTarget() {
        QFETCH(QString, link);
        WriteTestFile(Path("source/CarDB/X/V1/data.EN"), "marker");
        WriteTestFile(Path("source/sys/en/config.xml"), "config");
        WriteTestFile(Path("source/update.log"), "date");
        WriteTestFile(Path("elsewhere/keep.txt"), "keep");
        QVERIFY(QDir().mkpath(QFileInfo(Path("target/") + link).path()));
        QVERIFY(QFile::link(Path("elsewhere"), Path("target/") + link));
        const CTreeCopy copy = CopyFolderTree(Path("source"), Path("target"));
        QVERIFY(!copy.result.Succeeded());
        QVERIFY2(copy.result.Text().contains(Path("target/") + link), qPrintable(copy.result.Text()));
        QCOMPARE(TreeListing(Path("elsewhere")), QStringList{QStringLiteral("keep.txt")});
        QVERIFY(!QFileInfo::exists(Path("target/CarDB/X")) || link == QLatin1String("CarDB"));
        QVERIFY(!QFileInfo::exists(Path("target/update.log")) || link == QLatin1String("update.log"));
    }

    // What reaches the card gets the modes of a new file: an archive's 0777 makes nothing world-writable
    // there. An executable stays executable.
    void copyFolderTreeGivesTheModesOfNewFiles() {
        WriteTestFile(Path("source/open/plain.txt"), "plain");
        WriteTestFile(Path("source/open/tool"), "tool");
        QCOMPARE(chmod(QFile::encodeName(Path("source/open")).constData(), 0777), 0);
        QCOMPARE(chmod(QFile::encodeName(Path("source/open/plain.txt")).constData(), 0666 | S_ISUID), 0);
        QCOMPARE(chmod(QFile::encodeName(Path("source/open/tool")).constData(), 0777), 0);
        QVERIFY(CopyFolderTree(Path("source"), Path("target")).result.Succeeded());
        const mode_t mask = umask(0);
        umask(mask);
        const auto modeOf = [](const QString& path) {
            struct stat info {};
            return stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
        };
        QCOMPARE(modeOf(Path("target/open")), int(0777 & ~mask));
        QCOMPARE(modeOf(Path("target/open/plain.txt")), int(0666 & ~mask));
        QCOMPARE(modeOf(Path("target/open/tool")), int(0777 & ~mask));
    }

    void folderSizeCountsLargeFilesWhole() {
        // 5 GiB is 5368709120 bytes, more than 32 bits hold: a 32-bit sum would come out 4 GiB
        // short. The cast comes before the shift because 5 << 30 overflows an int.
        const qint64 fiveGiB = qint64(5) << 30;
        QFile large(Path("tree/large.bin"));
        QVERIFY(QDir().mkpath(Path("tree")));
        QVERIFY(large.open(QIODevice::WriteOnly));
        QVERIFY(large.resize(fiveGiB)); // sparse: it takes no room
        large.close();
        WriteTestFile(Path("tree/sub/ten.bin"), QByteArray(10, 'x'));
        WriteTestFile(Path("tree/.hidden-file"), QByteArray(7, 'x'));
        WriteTestFile(Path("tree/.hidden-folder/not-counted.bin"), QByteArray(1000, 'x'));
        // Following this link would count the ten bytes of ten.bin a second time.
        QVERIFY(QFile::link(Path("tree/sub"), Path("tree/sub-link")));
        // The hidden file's 7 bytes count, but the 1000 bytes within the hidden folder do not,
        // which gives 5368709137. A missing folder has size 0 rather than an error.
        QCOMPARE(FolderSize(Path("tree/")), uint64_t(fiveGiB + 10 + 7));
        QCOMPARE(FolderSize(Path("missing")), uint64_t(0));
    }

    // An empty path and a folder that does not exist both give 0, so a caller cannot tell them
    // from a full card by the number alone.
    void freeSpaceOnCardAsksTheCardRoot() {
        QCOMPARE(FreeSpaceOnCard(QString()), uint64_t(0));
        QVERIFY(FreeSpaceOnCard(m_work) > 0);
        QCOMPARE(FreeSpaceOnCard(Path("no-such-card")), uint64_t(0));
    }

    // Month comes before day, and each is padded to two places with a space, not a zero. The text
    // is therefore ten characters long in each of these rows.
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
        // The old text is longer than a date, so anything left of it after the write would show in
        // the comparison.
        WriteTestFile(Path("card/update.log"), "an older and much longer text\r\n");
        WriteUpdateLog(Path("card"));
        QCOMPARE(ReadTestFile(Path("card/update.log")), UpdateLogText(QDate::currentDate()));
    }

    // The outcome is judged from the files alone: the old date must survive, and the listing shows
    // that no temporary file was left beside it.
    void updateLogThatCannotBeWrittenChangesNothing() {
        WriteTestFile(Path("card/update.log"), "12/25/2019");
        WriteTestFile(Path("card/other.txt"), "other");
        SetFileOperationsForTesting(nullptr, RefuseEverything);
        WriteUpdateLog(Path("card"));
        QCOMPARE(ReadTestFile(Path("card/update.log")), QByteArray("12/25/2019"));
        QCOMPARE(TreeListing(Path("card")), (QStringList{"other.txt", "update.log"}));
    }
};

// The class with Q_OBJECT is defined in a source file, so the code moc generates for it has to be
// included here, after the class.
ZELKA_TEST_MAIN(TestFolderOperations)
#include "test_folder_operations.moc"
