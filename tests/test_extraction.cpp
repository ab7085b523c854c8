#include "support/test_support.h"

#include "core/globals.h"
#include "core/startup.h"
#include "install/archive_extraction.h"
#include "install/file_operations.h"
#include "platform/task_control.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Runs a tool that makes a fixture; false (with its output printed) when it fails.
bool RunTool(const QStringList& arguments, const QString& workingFolder) {
    QProcess process;
    process.setWorkingDirectory(workingFolder);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(arguments.first(), arguments.mid(1));
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed:\n%s\n", qPrintable(arguments.join(QLatin1Char(' '))),
                     process.readAll().constData());
        return false;
    }
    return true;
}

int Mode(const QString& path) {
    struct stat info {};
    if (lstat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 07777);
}

qint64 ModifiedSeconds(const QString& path) {
    return QFileInfo(path).lastModified().toSecsSinceEpoch();
}

void SetModified(const QString& path, const QDateTime& when) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite) || QFileInfo(path).isDir());
    if (QFileInfo(path).isDir()) {
        const timespec times[2] = {{0, UTIME_OMIT}, {time_t(when.toSecsSinceEpoch()), 0}};
        QCOMPARE(utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
        return;
    }
    QVERIFY(file.setFileTime(when, QFileDevice::FileModificationTime));
}

const char* g_refusedPath = nullptr;

bool RefuseOnePath(const QString& path) {
    return !path.endsWith(QLatin1String(g_refusedPath)) && RemoveFileOnDisk(path);
}

int RefuseOpeningOnePath(const QString& path) {
    if (path.endsWith(QLatin1String(g_refusedPath))) {
        errno = EACCES;
        return -1;
    }
    return OpenFileOnDiskForWriting(path);
}

} // namespace

class TestExtraction : public QObject {
    Q_OBJECT

private:
    QString m_work;   // fixtures are made here
    QString m_output; // the extraction's output folder

    QString Archive(const char* name) const { return m_work + QLatin1Char('/') + QLatin1String(name); }

private slots:
    void initTestCase() { Locate7Zip(); }

    void init() {
        m_work = TestRootFolder() + QStringLiteral("/work");
        QDir(m_work).removeRecursively();
        m_output = m_work + QStringLiteral("/out");
        QVERIFY(QDir().mkpath(m_output));
        Locate7Zip();
        SetFileOperationsForTesting(nullptr, nullptr);
    }

    void cleanup() { SetFileOperationsForTesting(nullptr, nullptr); }

    // What an archive takes to decode is told from its headers before it is extracted: the dictionary its
    // block was packed with, no more than the block unpacks to, and the decoding's own overhead. A file that
    // is no archive tells nothing.
    void decodeMemoryFollowsTheDictionary_data() {
        QTest::addColumn<QStringList>("switches");
        QTest::addColumn<int>("dataBytes");
        QTest::addColumn<qint64>("dictionary"); // what the decoding keeps
        QTest::newRow("the fast level's small dictionary")
            << QStringList{QStringLiteral("-mx=1")} << 1000000 << qint64(256 * 1024);
        QTest::newRow("a dictionary of 8 MiB")
            << QStringList{QStringLiteral("-mx=1"), QStringLiteral("-md=8m")} << 10000000 << qint64(8 << 20);
        QTest::newRow("a dictionary larger than the data")
            << QStringList{QStringLiteral("-mx=1"), QStringLiteral("-md=64m")} << 3000000 << qint64(3000000);
    }
    void decodeMemoryFollowsTheDictionary() {
        QFETCH(QStringList, switches);
        QFETCH(int, dataBytes);
        QFETCH(qint64, dictionary);
        QByteArray data(dataBytes, '\0');
        QRandomGenerator noise(11);
        for (char& byte : data)
            byte = char(noise.bounded(256));
        WriteTestFile(m_work + QStringLiteral("/tree/data.bin"), data);
        QVERIFY(RunTool(QStringList{QStringLiteral("7z"), QStringLiteral("a")} + switches +
                            QStringList{Archive("packed.7z"), QStringLiteral("data.bin")},
                        m_work + QStringLiteral("/tree")));
        QCOMPARE(DecodeMemoryOf7z(Archive("packed.7z")), dictionary + kDecodeOverheadBytes);
        QCOMPARE(DecodeMemoryOf7z(m_work + QStringLiteral("/tree/data.bin")), qint64(-1));
    }

    void nestedTreeKeepsTimesAndPermissions() {
        const QString tree = m_work + QStringLiteral("/tree");
        const QDateTime fileTime(QDate(2019, 1, 7), QTime(8, 30, 15), Qt::UTC);
        const QDateTime folderTime(QDate(2018, 5, 2), QTime(10, 0), Qt::UTC);
        WriteTestFile(tree + QStringLiteral("/top.txt"), "top");
        WriteTestFile(tree + QStringLiteral("/sub/deep/tool.bin"), QByteArray(5000, 'x'));
        WriteTestFile(tree + QStringLiteral("/sub/readonly.txt"), "keep");
        QVERIFY(QDir().mkpath(tree + QStringLiteral("/empty")));
        SetModified(tree + QStringLiteral("/top.txt"), fileTime);
        SetModified(tree + QStringLiteral("/sub/deep/tool.bin"), fileTime);
        QCOMPARE(chmod(QFile::encodeName(tree + QStringLiteral("/top.txt")).constData(), 0640), 0);
        // A set-user bit in the archive must never reach the disk.
        QCOMPARE(chmod(QFile::encodeName(tree + QStringLiteral("/sub/deep/tool.bin")).constData(), 04755), 0);
        QCOMPARE(chmod(QFile::encodeName(tree + QStringLiteral("/sub/readonly.txt")).constData(), 0444), 0);
        QCOMPARE(chmod(QFile::encodeName(tree + QStringLiteral("/empty")).constData(), 0750), 0);
        for (const char* folder : {"/sub/deep", "/sub", "/empty"})
            SetModified(tree + QLatin1String(folder), folderTime);
        QVERIFY(RunTool({QStringLiteral("7z"), QStringLiteral("a"), Archive("tree.7z"), QStringLiteral(".")},
                        tree));

        QVERIFY(Extract7zWithLibrary(Archive("tree.7z"), m_output).result.Succeeded());

        QCOMPARE(TreeListing(m_output), TreeListing(tree));
        QCOMPARE(ReadTestFile(m_output + QStringLiteral("/sub/deep/tool.bin")), QByteArray(5000, 'x'));
        QCOMPARE(ModifiedSeconds(m_output + QStringLiteral("/top.txt")), fileTime.toSecsSinceEpoch());
        QCOMPARE(ModifiedSeconds(m_output + QStringLiteral("/sub/deep/tool.bin")),
                 fileTime.toSecsSinceEpoch());
        // Folders get their times after their contents were written.
        QCOMPARE(ModifiedSeconds(m_output + QStringLiteral("/sub")), folderTime.toSecsSinceEpoch());
        QCOMPARE(ModifiedSeconds(m_output + QStringLiteral("/sub/deep")), folderTime.toSecsSinceEpoch());
        QCOMPARE(Mode(m_output + QStringLiteral("/top.txt")), 0640);
        QCOMPARE(Mode(m_output + QStringLiteral("/sub/deep/tool.bin")), 0755);
        QCOMPARE(Mode(m_output + QStringLiteral("/sub/readonly.txt")), 0444);
        QCOMPARE(Mode(m_output + QStringLiteral("/empty")), 0750);
    }

    void fileThatIsNoArchiveWritesNothing_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("7z signature then junk") << QByteArray("7z\xBC\xAF\x27\x1C junk that is no archive");
        QTest::newRow("only the signature") << QByteArray("7z");
        QTest::newRow("empty file") << QByteArray();
    }
    void fileThatIsNoArchiveWritesNothing() {
        QFETCH(QByteArray, content);
        WriteTestFile(Archive("fake.7z"), content);
        const CExtraction extraction = Extract7zWithLibrary(Archive("fake.7z"), m_output);
        const QString diagnostics = extraction.diagnostics;
        QVERIFY(!extraction.result.Succeeded());
        QCOMPARE(extraction.result.cause, InstallCause::Unreadable);
        QVERIFY2(diagnostics.contains(QStringLiteral("Can not open the file as a 7z archive")),
                 qPrintable(diagnostics));
        QCOMPARE(TreeListing(m_output), QStringList());
    }

    void truncatedArchiveFails() {
        WriteTestFile(m_work + QStringLiteral("/src/big.bin"), QByteArray(200000, 'q'));
        WriteTestFile(m_work + QStringLiteral("/src/small.txt"), "small");
        QVERIFY(RunTool(
            {QStringLiteral("7z"), QStringLiteral("a"), Archive("whole.7z"), QStringLiteral("src")}, m_work));
        const QByteArray whole = ReadTestFile(Archive("whole.7z"));
        WriteTestFile(Archive("cut.7z"), whole.left(whole.size() - 40));
        const CExtraction extraction = Extract7zWithLibrary(Archive("cut.7z"), m_output);
        QVERIFY(!extraction.result.Succeeded());
        QCOMPARE(extraction.result.cause, InstallCause::Unreadable);
        QVERIFY(!QFileInfo::exists(m_output + QStringLiteral("/src/big.bin")));
    }

    void hostileItemPathsWriteNothing() {
        const QString source = m_work + QStringLiteral("/src");
        WriteTestFile(source + QStringLiteral("/evil.txt"), "evil");
        WriteTestFile(source + QStringLiteral("/ok.txt"), "fine");
        const QString absoluteTarget = m_work + QStringLiteral("/abs/evil.txt");
        // bsdtar stores whatever names it is told to; each copy of evil.txt gets a hostile one.
        QStringList arguments{QStringLiteral("bsdtar"), QStringLiteral("-P"),  QStringLiteral("--format"),
                              QStringLiteral("7zip"),   QStringLiteral("-cf"), Archive("hostile.7z")};
        const QStringList hostileNames{QStringLiteral("../evil.txt"), absoluteTarget,
                                       QStringLiteral("..\\evil.txt"), QStringLiteral("sub/../../evil.txt"),
                                       QStringLiteral("./../evil.txt")};
        for (int i = 0; i < hostileNames.size(); ++i) {
            const QString copy = QStringLiteral("evil%1.txt").arg(i);
            QVERIFY(QFile::copy(source + QStringLiteral("/evil.txt"), source + QLatin1Char('/') + copy));
            // A backslash in a replacement escapes the next character, so it is given twice.
            QString replacement = hostileNames[i];
            replacement.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
            arguments << QStringLiteral("-s") << QStringLiteral(",^%1$,%2,").arg(copy, replacement);
        }
        for (int i = 0; i < hostileNames.size(); ++i)
            arguments << QStringLiteral("evil%1.txt").arg(i);
        arguments << QStringLiteral("ok.txt");
        QVERIFY(RunTool(arguments, source));
        const QStringList workBefore = TreeListing(m_work);

        const CExtraction extraction = Extract7zWithLibrary(Archive("hostile.7z"), m_output);
        const QString diagnostics = extraction.diagnostics;
        QVERIFY2(extraction.result.Succeeded(), qPrintable(diagnostics));

        QCOMPARE(TreeListing(m_output), QStringList{QStringLiteral("ok.txt")});
        QStringList workAfter = workBefore + QStringList{QStringLiteral("out/ok.txt")};
        workAfter.sort();
        QCOMPARE(TreeListing(m_work), workAfter);
        // Each hostile name reached the extraction and was turned away.
        QCOMPARE(diagnostics.count(QStringLiteral("Unsafe item path refused")), hostileNames.size());
        QVERIFY(!QFileInfo::exists(absoluteTarget));
        QVERIFY(!QFileInfo::exists(TestRootFolder() + QStringLiteral("/evil.txt")));
    }

    void symbolicLinkItemIsWrittenAsPlainFile() {
        const QString source = m_work + QStringLiteral("/src");
        QVERIFY(QDir().mkpath(m_work + QStringLiteral("/outside")));
        QVERIFY(QDir().mkpath(source));
        QVERIFY(QFile::link(QStringLiteral("../outside"), source + QStringLiteral("/link")));
        WriteTestFile(source + QStringLiteral("/escape.txt"), "escaped");
        // The second item would land outside through the link, were the link made.
        QVERIFY(RunTool({QStringLiteral("bsdtar"), QStringLiteral("--format"), QStringLiteral("7zip"),
                         QStringLiteral("-cf"), Archive("link.7z"), QStringLiteral("-s"),
                         QStringLiteral(",^escape.txt$,link/escape.txt,"), QStringLiteral("link"),
                         QStringLiteral("escape.txt")},
                        source));

        // Whether the archive extracted is not the question here: where its items went is.
        static_cast<void>(Extract7zWithLibrary(Archive("link.7z"), m_output));

        const QString link = m_output + QStringLiteral("/link");
        QVERIFY(!QFileInfo(link).isSymLink());
        QVERIFY(QFileInfo(link).isFile());
        QCOMPARE(ReadTestFile(link), QByteArray("../outside"));
        QCOMPARE(TreeListing(m_work + QStringLiteral("/outside")), QStringList());
    }

    void encryptedArchiveFails_data() {
        QTest::addColumn<QString>("headerSwitch");
        QTest::newRow("readable headers") << QStringLiteral("-mhe=off");
        QTest::newRow("encrypted headers") << QStringLiteral("-mhe=on");
    }
    void encryptedArchiveFails() {
        QFETCH(QString, headerSwitch);
        WriteTestFile(m_work + QStringLiteral("/src/secret.txt"), "secret");
        QVERIFY(RunTool({QStringLiteral("7z"), QStringLiteral("a"), QStringLiteral("-pletmein"), headerSwitch,
                         Archive("locked.7z"), QStringLiteral("src")},
                        m_work));
        const CExtraction extraction = Extract7zWithLibrary(Archive("locked.7z"), m_output);
        const QString diagnostics = extraction.diagnostics;
        QVERIFY(!extraction.result.Succeeded());
        QCOMPARE(extraction.result.cause, InstallCause::Encrypted);
        QVERIFY2(diagnostics.contains(QStringLiteral("Password is not defined")), qPrintable(diagnostics));
        QVERIFY(!QFileInfo::exists(m_output + QStringLiteral("/src/secret.txt")));
    }

    void damagedItemFailsAndLeavesNoPartialFile() {
        const QByteArray damaged = QByteArray("DAMAGE-ME-") + QByteArray(4000, 'd');
        WriteTestFile(m_work + QStringLiteral("/src/a_whole.txt"), QByteArray(3000, 'w'));
        WriteTestFile(m_work + QStringLiteral("/src/b_damaged.txt"), damaged);
        // Stored and not solid: the item's bytes sit in the archive as they are, and only it is hit.
        QVERIFY(RunTool({QStringLiteral("7z"), QStringLiteral("a"), QStringLiteral("-m0=Copy"),
                         QStringLiteral("-ms=off"), Archive("damaged.7z"), QStringLiteral("src")},
                        m_work));
        QByteArray archive = ReadTestFile(Archive("damaged.7z"));
        const qsizetype at = archive.indexOf("DAMAGE-ME-");
        QVERIFY(at > 0);
        archive[at + 100] = 'X';
        WriteTestFile(Archive("damaged.7z"), archive);

        const CExtraction extraction = Extract7zWithLibrary(Archive("damaged.7z"), m_output);
        const QString diagnostics = extraction.diagnostics;
        QVERIFY(!extraction.result.Succeeded());
        QCOMPARE(extraction.result.cause, InstallCause::DataError);
        QCOMPARE(extraction.result.item, QStringLiteral("src/b_damaged.txt"));
        QVERIFY2(diagnostics.contains(QStringLiteral("CRC Failed")), qPrintable(diagnostics));
        QVERIFY(!QFileInfo::exists(m_output + QStringLiteral("/src/b_damaged.txt")));
        QCOMPARE(ReadTestFile(m_output + QStringLiteral("/src/a_whole.txt")), QByteArray(3000, 'w'));
    }

    void readOnlyFileInTheWayIsReplaced() {
        WriteTestFile(m_work + QStringLiteral("/src/a.txt"), "new");
        QVERIFY(RunTool({QStringLiteral("7z"), QStringLiteral("a"), Archive("a.7z"), QStringLiteral("src")},
                        m_work));
        const QString inTheWay = m_output + QStringLiteral("/src/a.txt");
        WriteTestFile(inTheWay, "old, longer content");
        QCOMPARE(chmod(QFile::encodeName(inTheWay).constData(), 0444), 0);
        QVERIFY(Extract7zWithLibrary(Archive("a.7z"), m_output).result.Succeeded());
        QCOMPARE(ReadTestFile(inTheWay), QByteArray("new"));
    }

    // An output folder that has gone (a card taken out during an update) is not made again, with the
    // items' folders below it: that would put them on whatever lies beneath the card's mount point.
    void missingOutputFolderIsNotMadeAgain() {
        WriteTestFile(m_work + QStringLiteral("/src/sub/a.txt"), "a");
        QVERIFY(RunTool({QStringLiteral("7z"), QStringLiteral("a"), Archive("a.7z"), QStringLiteral("src")},
                        m_work));
        QVERIFY(QDir(m_output).removeRecursively());
        QVERIFY(!Extract7zWithLibrary(Archive("a.7z"), m_output).result.Succeeded());
        QVERIFY(!QFileInfo::exists(m_output));
    }

    void outputFileThatCannotBeWrittenEndsTheExtraction_data() {
        QTest::addColumn<bool>("removalFails");
        QTest::addColumn<QString>("diagnostic");
        QTest::newRow("old file cannot be removed") << true << QStringLiteral("Can not delete output file");
        QTest::newRow("new file cannot be opened") << false << QStringLiteral("Can not open output file");
    }
    void outputFileThatCannotBeWrittenEndsTheExtraction() {
        QFETCH(bool, removalFails);
        QFETCH(QString, diagnostic);
        WriteTestFile(m_work + QStringLiteral("/src/locked.txt"), "new");
        QVERIFY(RunTool({QStringLiteral("7z"), QStringLiteral("a"), Archive("a.7z"), QStringLiteral("src")},
                        m_work));
        WriteTestFile(m_output + QStringLiteral("/src/locked.txt"), "old");
        g_refusedPath = "/src/locked.txt";
        if (removalFails)
            SetFileOperationsForTesting(RefuseOnePath, nullptr);
        else
            SetFileOperationsForTesting(nullptr, RefuseOpeningOnePath);
        const CExtraction extraction = Extract7zWithLibrary(Archive("a.7z"), m_output);
        const QString diagnostics = extraction.diagnostics;
        QVERIFY(!extraction.result.Succeeded());
        QVERIFY2(diagnostics.contains(diagnostic), qPrintable(diagnostics));
    }

    void itemWithoutPathIsWrittenAsContent() {
        QProcess tool;
        tool.setWorkingDirectory(m_work);
        tool.start(QStringLiteral("7z"), {QStringLiteral("a"), QStringLiteral("-si"), Archive("stdin.7z")});
        QVERIFY(tool.waitForStarted());
        tool.write("from standard input");
        tool.closeWriteChannel();
        QVERIFY(tool.waitForFinished());
        QCOMPARE(tool.exitCode(), 0);
        QVERIFY(Extract7zWithLibrary(Archive("stdin.7z"), m_output).result.Succeeded());
        QCOMPARE(TreeListing(m_output), QStringList{QStringLiteral("[Content]")});
        QCOMPARE(ReadTestFile(m_output + QStringLiteral("/[Content]")), QByteArray("from standard input"));
    }

    void missingLibraryFails() {
        WriteTestFile(m_work + QStringLiteral("/src/a.txt"), "a");
        QVERIFY(RunTool({QStringLiteral("7z"), QStringLiteral("a"), Archive("a.7z"), QStringLiteral("src")},
                        m_work));
        g_7zDllPath = m_work + QStringLiteral("/no-such-library.so");
        const CExtraction extraction = Extract7zWithLibrary(Archive("a.7z"), m_output);
        const QString diagnostics = extraction.diagnostics;
        QVERIFY(!extraction.result.Succeeded());
        QCOMPARE(extraction.result.cause, InstallCause::NoExtractor);
        QVERIFY2(diagnostics.contains(QStringLiteral("missing")), qPrintable(diagnostics));
    }

    void consoleToolReportsStopAndExitStatus() {
        WriteTestFile(m_work + QStringLiteral("/src/a.txt"), "by the tool");
        QVERIFY(RunTool({QStringLiteral("7z"), QStringLiteral("a"), Archive("a.7z"), QStringLiteral("src")},
                        m_work));
        WriteTestFile(Archive("fake.7z"), "7z but no archive");

        CExtraction extraction = Extract7zWithTool(Archive("a.7z"), m_output);
        QVERIFY(extraction.result.Succeeded());
        QCOMPARE(extraction.toolStatus, 0);
        QCOMPARE(ReadTestFile(m_output + QStringLiteral("/src/a.txt")), QByteArray("by the tool"));

        // A stop ends the tool, and nothing of its work reaches the output folder.
        QDir(m_output).removeRecursively();
        QVERIFY(QDir().mkpath(m_output));
        {
            CTaskControl control;
            const CTaskControlBinding binding(control);
            control.RequestStop();
            extraction = Extract7zWithTool(Archive("a.7z"), m_output);
        }
        QVERIFY(!extraction.result.Succeeded());
        QCOMPARE(extraction.toolStatus, -1);
        QCOMPARE(extraction.result.cause, InstallCause::Stopped);
        QVERIFY(QDir(m_output).isEmpty());

        extraction = Extract7zWithTool(Archive("fake.7z"), m_output);
        QVERIFY(!extraction.result.Succeeded());
        QVERIFY(extraction.toolStatus != 0);
        QCOMPARE(extraction.result.cause, InstallCause::ToolFailed);

        // A missing output folder (a card taken out) is not made again: the tool does not run.
        QDir(m_output).removeRecursively();
        extraction = Extract7zWithTool(Archive("a.7z"), m_output);
        QCOMPARE(extraction.toolStatus, -1);
        QVERIFY(!QFileInfo::exists(m_output));
        QVERIFY(QDir().mkpath(m_output));

        g_7zExePath = m_work + QStringLiteral("/no-such-tool");
        extraction = Extract7zWithTool(Archive("a.7z"), m_output);
        QCOMPARE(extraction.toolStatus, -1);
        QCOMPARE(extraction.result.cause, InstallCause::NoExtractor);
        QVERIFY2(extraction.diagnostics.contains(QStringLiteral("missing")),
                 qPrintable(extraction.diagnostics));
    }
};

ZELKA_TEST_MAIN(TestExtraction)
#include "test_extraction.moc"
