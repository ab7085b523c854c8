#include "support/test_support.h"

#include "core/globals.h"
#include "core/startup.h"
#include "install/file_operations.h"
#include "install/package_installer.h"
#include "platform/task_control.h"
#include "platform/temp_folder.h"

#include "package_writer.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>

#include <unistd.h>

namespace {

using Listing = QMap<QString, QByteArray>;

// Every file below folder with its content; folders appear with a trailing '/'.
Listing FolderContent(const QString& folder) {
    // The map sorts by path, so two listings compare equal whatever order the walk visits the
    // files in.
    Listing content;
    QDirIterator walk(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QString path = walk.next();
        const QString relative = QDir(folder).relativeFilePath(path);
        if (QFileInfo(path).isDir())
            content.insert(relative + QLatin1Char('/'), QByteArray());
        else
            content.insert(relative, ReadTestFile(path));
    }
    return content;
}

// Runs the tool inside folder, so item is stored with its relative path: "inner/from-archive.txt"
// later extracts into a subfolder "inner". A tool that fails to start, crashes, exits with an
// error or takes more than 60 seconds gives false.
bool MakeArchive(const QString& archive, const QString& folder, const QString& item) {
    QProcess tool;
    tool.setWorkingDirectory(folder);
    tool.start(QStringLiteral("7z"), {QStringLiteral("a"), archive, item});
    return tool.waitForFinished(60000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

// Stands in for the function that opens files for writing. It fails the way open() does, with -1
// and errno set, and hands other names to the real function so that the members before the failing
// one are really written. The test looks at the whole path, so the work folder's own path must not
// contain "locked".
int RefuseNamesWithLocked(const QString& path) {
    if (path.contains(QLatin1String("locked"))) {
        errno = EACCES;
        return -1;
    }
    return OpenFileOnDiskForWriting(path);
}

// What an absolute member name would reach, were it followed.
const char kAbsoluteName[] = "/tmp/zelka-evil-abs.txt";

} // namespace

class TestInstaller : public QObject {
    Q_OBJECT

private:
    QString m_work;
    // Lies inside m_work, so a member named "../evil.txt" would land in m_work, where
    // multiFilePackages looks for it.
    QString m_destination;

    QString Package() const { return m_work + QStringLiteral("/package.bin"); }
    QByteArray SevenZipArchive(const QString& fileName, const QByteArray& content) {
        const QString source = m_work + QStringLiteral("/archive-source");
        // Both the source folder and the old archive go first: the tool's "a" command adds to an
        // existing archive, and members of an earlier call would otherwise stay in it.
        QDir(source).removeRecursively();
        WriteTestFile(source + QLatin1Char('/') + fileName, content);
        const QString archive = m_work + QStringLiteral("/made.7z");
        QFile::remove(archive);
        if (!MakeArchive(archive, source, fileName))
            return QByteArray();
        return ReadTestFile(archive);
    }
    // The "insub" temporary files left in the private temporary folder.
    QStringList TemporaryMemberFiles() const {
        return QDir(PrivateTempFolder()).entryList({QStringLiteral("ins*.tmp")}, QDir::Files);
    }

private slots:
    // Runs once before the tests, since installing an archive needs the tool located. MakeArchive
    // does not depend on it and starts "7z" by name.
    void initTestCase() { Locate7Zip(); }

    void init() {
        m_work = TestRootFolder() + QStringLiteral("/work");
        QDir(m_work).removeRecursively();
        m_destination = m_work + QStringLiteral("/destination");
        QVERIFY(QDir().mkpath(m_destination));
        SetFileOperationsForTesting(nullptr, nullptr);
    }

    // Qt Test calls this even after a failed check has left a test early, so a replaced file
    // operation can't leak into the next test.
    void cleanup() { SetFileOperationsForTesting(nullptr, nullptr); }

    void multiFilePackages_data() {
        QTest::addColumn<QByteArray>("package");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<Listing>("written");

        QTest::newRow("71 bytes") << QByteArray(71, 'x') << false << Listing();
        const QByteArray smallest = MultiFilePackageBytes({{"empty.txt", QByteArray(), {}}});
        QCOMPARE(smallest.size(), 72);
        QTest::newRow("72 bytes: one empty member")
            << smallest << true << Listing{{"empty.txt", QByteArray()}};
        for (const char* length : {"0", "31", "48"}) {
            QTest::addRow("directory length %s", length)
                << MultiFilePackageBytes({{"a.txt", "abc", {}}}, length) << false << Listing();
        }
        QTest::newRow("only upbase.exe")
            << MultiFilePackageBytes({{"upbase.exe", "MZ program", {}}}) << true << Listing();
        QTest::newRow("offset after a skipped member")
            << MultiFilePackageBytes(
                   {{"upbase.exe", "SKIPPED", {}}, {"b.txt", "hello", {}}, {"c.txt", "world", {}}})
            << true << Listing{{"b.txt", "hello"}, {"c.txt", "world"}};
        QTest::newRow("unsafe names skipped, offsets kept")
            << MultiFilePackageBytes({{"../evil.txt", "E1", {}},
                                      {kAbsoluteName, "E2", {}},
                                      {"a/../../evil.txt", "E3", {}},
                                      {"..\\evil.txt", "E4", {}},
                                      {"good.txt", "good", {}}})
            << true << Listing{{"good.txt", "good"}};
        QTest::newRow("members in folders")
            << MultiFilePackageBytes({{"top.txt", "top", {}}, {"sys\\deep/er\\x.dat", "deep", {}}}) << true
            << Listing{{"top.txt", "top"},
                       {"sys/", QByteArray()},
                       {"sys/deep/", QByteArray()},
                       {"sys/deep/er/", QByteArray()},
                       {"sys/deep/er/x.dat", "deep"}};
        QTest::newRow("lenient fields")
            << MultiFilePackageBytes({{"  spaced.txt", "12345", " \t+5"}, {"nine.txt", "abc", "000000003"}},
                                     "00000064")
            << true << Listing{{"spaced.txt", "12345"}, {"nine.txt", "abc"}};
        QTest::newRow("member runs into the directory")
            << MultiFilePackageBytes({{"a.txt", "abc", {}}, {"b.txt", "def", "4"}}) << false << Listing();
        QTest::newRow("negative member size")
            << MultiFilePackageBytes({{"a.txt", "abc", {}}, {"b.txt", "", "-3"}}) << false << Listing();
        QTest::newRow("directory longer than the file")
            << MultiFilePackageBytes({{"a.txt", "abc", {}}}, "96") << false << Listing();
    }
    void multiFilePackages() {
        QFETCH(QByteArray, package);
        QFETCH(bool, installed);
        QFETCH(Listing, written);
        WriteTestFile(Package(), package);
        QCOMPARE(Install7Z(m_destination, Package()).Succeeded(), installed);
        QCOMPARE(FolderContent(m_destination), written);
        QVERIFY(!QFileInfo::exists(QLatin1String(kAbsoluteName)));
        QVERIFY(!QFileInfo::exists(m_work + QStringLiteral("/evil.txt")));
    }

    void memberReplacesWriteProtectedFile() {
        WriteTestFile(m_destination + QStringLiteral("/a.txt"), "old and longer");
        QVERIFY(QFile::setPermissions(m_destination + QStringLiteral("/a.txt"), QFileDevice::ReadOwner));
        WriteTestFile(Package(), MultiFilePackageBytes({{"a.txt", "new", {}}}));
        QVERIFY(Install7Z(m_destination, Package()).Succeeded());
        QCOMPARE(ReadTestFile(m_destination + QStringLiteral("/a.txt")), QByteArray("new"));
    }

    void archiveMembersGoThroughTheConsoleTool() {
        const QByteArray archive = SevenZipArchive(QStringLiteral("inner/from-archive.txt"), "inside");
        QVERIFY(!archive.isEmpty());
        // ".7z" anywhere in the name, not only at its end.
        WriteTestFile(Package(),
                      MultiFilePackageBytes(
                          {{"before.txt", "1", {}}, {"data.7z.part", archive, {}}, {"after.txt", "2", {}}}));
        QVERIFY(Install7Z(m_destination, Package()).Succeeded());
        QCOMPARE(FolderContent(m_destination), (Listing{{"before.txt", "1"},
                                                        {"inner/", QByteArray()},
                                                        {"inner/from-archive.txt", "inside"},
                                                        {"after.txt", "2"}}));
        QCOMPARE(TemporaryMemberFiles(), QStringList());
    }

    void memberThatFailsMakesTheInstallationFail_data() {
        QTest::addColumn<QByteArray>("package");
        QTest::newRow("archive member the tool cannot extract") << MultiFilePackageBytes(
            {{"a.txt", "a", {}}, {"broken.7z", "7z but damaged", {}}, {"z.txt", "z", {}}});
        QTest::newRow("member that cannot be written")
            << MultiFilePackageBytes({{"a.txt", "a", {}}, {"locked.txt", "l", {}}, {"z.txt", "z", {}}});
    }
    void memberThatFailsMakesTheInstallationFail() {
        QFETCH(QByteArray, package);
        SetFileOperationsForTesting(nullptr, RefuseNamesWithLocked);
        WriteTestFile(Package(), package);
        QVERIFY(!Install7Z(m_destination, Package()).Succeeded());
        // What was written before stays; nothing after the failure is written.
        QCOMPARE(FolderContent(m_destination), (Listing{{"a.txt", "a"}}));
        QCOMPARE(TemporaryMemberFiles(), QStringList());
    }

    void stopBeforeTheFirstMemberWritesNothing() {
        WriteTestFile(Package(), MultiFilePackageBytes({{"a.txt", "a", {}}}));
        CTaskControl control;
        const CTaskControlBinding binding(control);
        control.RequestStop();
        QVERIFY(!Install7Z(m_destination, Package()).Succeeded());
        QCOMPARE(FolderContent(m_destination), Listing());
    }

    void contentDecidesTheFormat() {
        // A real archive under a name that does not say so.
        WriteTestFile(Package(), SevenZipArchive(QStringLiteral("x.txt"), "from the library"));
        QVERIFY(Install7Z(m_destination, Package()).Succeeded());
        QCOMPARE(FolderContent(m_destination), (Listing{{"x.txt", "from the library"}}));

        // "7z" at the start always means a 7z archive, even when the rest would read as a package.
        QDir(m_destination).removeRecursively();
        QVERIFY(QDir().mkpath(m_destination));
        WriteTestFile(Package(), MultiFilePackageBytes({{"7z-looking.txt", "", {}}}).prepend("7z"));
        QVERIFY(!Install7Z(m_destination, Package()).Succeeded());
        QCOMPARE(FolderContent(m_destination), Listing());
    }

    void unusablePackageFiles() {
        QVERIFY(!Install7Z(m_destination, m_work + QStringLiteral("/missing.bin")).Succeeded());
        // A file of 2 GiB or more is no package, whatever its trailer says (sparse: it takes no room).
        const QByteArray trailerEnd = MultiFilePackageBytes({{"a.txt", "", {}}});
        QFile large(Package());
        QVERIFY(large.open(QIODevice::WriteOnly));
        QVERIFY(large.resize((qint64(1) << 31) + 100));
        QVERIFY(large.seek(large.size() - trailerEnd.size()));
        QCOMPARE(large.write(trailerEnd), trailerEnd.size());
        large.close();
        QVERIFY(!Install7Z(m_destination, Package()).Succeeded());
        QFile::remove(Package());
        QCOMPARE(FolderContent(m_destination), Listing());
    }
};

// The generated .moc file has to be included after the class, because a Q_OBJECT class is defined
// in this source file.
ZELKA_TEST_MAIN(TestInstaller)
#include "test_installer.moc"
