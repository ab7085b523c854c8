// Updates onto the file systems real cards carry: FAT32 and exFAT card images on a loop device, mounted
// through their FUSE drivers, written by zelka-update run as a program against the stand-in server, or by the
// card copy itself where that shows the matter more plainly.

#include "support/cli_runner.h"
#include "support/fault_fixture.h"
#include "support/package_fixture.h"
#include "support/server_fixture.h"
#include "support/test_support.h"

#include "core/startup.h"
#include "core/ui_strings.h"
#include "engine/card_store.h"
#include "engine/package_cache.h"
#include "install/folder_operations.h"
#include "platform/card_drive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

const char kPassword[] = "wrench-1";

// One card image of its own: a sparse file formatted with the file system, attached to a loop device and
// mounted through the file system's FUSE driver for the life of the object.
class CCardImage {
public:
    CCardImage(const QString& fileSystem, const QString& image, const QString& mountPoint, qint64 sizeMiB)
        : m_mountPoint(mountPoint) {
        const bool fat = fileSystem == QLatin1String("FAT32");
        const QString format = fat ? QStringLiteral("mkfs.vfat") : QStringLiteral("mkfs.exfat");
        const QString driver = fat ? QStringLiteral("fusefat") : QStringLiteral("mount.exfat-fuse");
        if (geteuid() != 0) {
            m_error = QStringLiteral("not root: loop devices and FUSE mounts need root");
            return;
        }
        if (!QFileInfo::exists(QStringLiteral("/dev/fuse")) ||
            !QFileInfo::exists(QStringLiteral("/dev/loop-control"))) {
            m_error = QStringLiteral("no /dev/fuse or no /dev/loop-control");
            return;
        }
        for (const QString& tool : {format, driver, QStringLiteral("losetup")}) {
            if (QStandardPaths::findExecutable(tool).isEmpty()) {
                m_error = tool + QStringLiteral(" is not installed (scripts/install-deps.sh)");
                return;
            }
        }
        QFile::remove(image);
        QFile file(image);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(sizeMiB << 20)) {
            m_error = QStringLiteral("the image could not be made");
            return;
        }
        file.close();
        const QStringList formatArguments =
            fat ? QStringList{QStringLiteral("-F"), QStringLiteral("32"), image} : QStringList{image};
        if (!Run(format, formatArguments))
            return;
        QString loop;
        if (!Run(QStringLiteral("losetup"), {QStringLiteral("-f"), QStringLiteral("--show"), image}, &loop))
            return;
        m_loop = loop.trimmed();
        QDir().mkpath(mountPoint);
        const QStringList mountArguments =
            fat ? QStringList{QStringLiteral("-o"), QStringLiteral("rw+"), m_loop, mountPoint}
                : QStringList{m_loop, mountPoint};
        m_mounted = Run(driver, mountArguments);
    }

    ~CCardImage() {
        if (m_mounted) {
            const QByteArray native = QFile::encodeName(m_mountPoint);
            if (umount(native.constData()) != 0)
                umount2(native.constData(), MNT_DETACH);
        }
        if (!m_loop.isEmpty())
            Run(QStringLiteral("losetup"), {QStringLiteral("-d"), m_loop});
    }

    CCardImage(const CCardImage&) = delete;
    CCardImage& operator=(const CCardImage&) = delete;

    bool Mounted() const { return m_mounted; }
    QString Error() const { return m_error; }

private:
    bool Run(const QString& program, const QStringList& arguments, QString* output = nullptr) {
        QProcess process;
        process.start(program, arguments);
        if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
            process.exitCode() != 0) {
            m_error = program + QStringLiteral(" failed: ") +
                      QString::fromLocal8Bit(process.readAllStandardError());
            return false;
        }
        if (output)
            *output = QString::fromLocal8Bit(process.readAllStandardOutput());
        return true;
    }

    QString m_mountPoint;
    QString m_loop;
    bool m_mounted = false;
    QString m_error;
};

// The names of a folder's entries, dot-names left out (the tool's own folder on the card).
QStringList VisibleEntries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
}

} // namespace

#define MOUNT_CARD(image, fileSystem, sizeMiB)                                                               \
    CCardImage image(fileSystem, TestRootFolder() + QStringLiteral("/card.img"), m_card, sizeMiB);           \
    if (!image.Mounted())                                                                                    \
        QSKIP(qPrintable(                                                                                    \
            QStringLiteral("no %1 card image could be mounted: %2").arg(fileSystem, image.Error())));

class TestFatCards : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<CServerFixture> m_server;
    QString m_program;
    QString m_card;
    std::unique_ptr<CFaultCatalogue> m_packages;

    CliRun Run(const QStringList& arguments) const {
        const QStringList standard{QStringLiteral("--server"), m_server->BaseUrl(),
                                   QStringLiteral("--user"),   QStringLiteral("mechanic"),
                                   QStringLiteral("--card"),   m_card};
        return RunProgram(m_program, standard + arguments, kPassword);
    }

    bool ListedUpToDate(const QString& brand) const {
        return ::ListedUpToDate(Run({QStringLiteral("--json"), QStringLiteral("list")}).out, brand);
    }

    static void FileSystems() {
        QTest::addColumn<QString>("fileSystem");
        QTest::newRow("FAT32") << QStringLiteral("FAT32");
        QTest::newRow("exFAT") << QStringLiteral("exFAT");
    }

private slots:
    void initTestCase() {
        LoadStringFile(QStringLiteral("en"));
        m_packages = std::make_unique<CFaultCatalogue>(TestRootFolder() + QStringLiteral("/packages"));
        m_server = std::make_unique<CServerFixture>(m_packages->catalogue);
        QVERIFY(m_server->Started());
        m_program = QStringLiteral(ZELKA_CLI_PATH);
        m_card = TestRootFolder() + QStringLiteral("/card");
    }

    void init() {
        m_server->Server().ClearFaults();
        QVERIFY(ClearPackageCache());
    }

    void cleanupTestCase() { m_server.reset(); }

    // The card's folders are named in other letter case than the package's ("CARDB", "alpha"), and the
    // package itself holds folders and files whose names differ only in case. The card keeps one folder of
    // each, with the new version's files in it, and counts the version installed.
    void namesDifferingInCase_data() { FileSystems(); }

    void namesDifferingInCase() {
        QFETCH(QString, fileSystem);
        MOUNT_CARD(card, fileSystem, 600);
        WriteTestFile(m_card + QStringLiteral("/CARDB/alpha/V1.0/data.EN"), "old marker");
        Files alpha = m_packages->alpha;
        alpha.insert(QStringLiteral("CarDB/ALPHA/V1.1/DB/part3.bin"), "third part");
        alpha.insert(QStringLiteral("CarDB/ALPHA/V1.1/notes.txt"), "notes");
        alpha.insert(QStringLiteral("CarDB/ALPHA/V1.1/NOTES.TXT"), "NOTES");
        const std::string package = SevenZipPackage(TestRootFolder() + QStringLiteral("/case"), alpha);
        QVERIFY(!package.empty());
        m_server->Server().InjectFault(Served(kAlphaFile), StandInFault::Raw(200, package));

        const CliRun run = Run({QStringLiteral("update"), QStringLiteral("Alpha")});
        QVERIFY2(run.status == 0, qPrintable(run.err));
        QCOMPARE(run.out,
                 QStringList{UpdateRecordLine("brand", "Alpha", "ALPHA", "V1.1", 3, "upgragecomplete")});
        QCOMPARE(VisibleEntries(m_card), QStringList{QStringLiteral("CARDB")});
        QCOMPARE(VisibleEntries(m_card + QStringLiteral("/CARDB")), QStringList{QStringLiteral("alpha")});
        const QString version = m_card + QStringLiteral("/CARDB/alpha/V1.1");
        QCOMPARE(VisibleEntries(version).size(), 3); // data.EN, one db folder, one notes file
        QCOMPARE(ReadTestFile(version + QStringLiteral("/db/part2.bin")), QByteArray("second part"));
        QCOMPARE(ReadTestFile(version + QStringLiteral("/db/part3.bin")), QByteArray("third part"));
        QVERIFY(QList<QByteArray>({"notes", "NOTES"})
                    .contains(ReadTestFile(version + QStringLiteral("/notes.txt"))));
        QVERIFY(ListedUpToDate(QStringLiteral("Alpha")));
        QCOMPARE(LeftoverTempFiles(), QStringList());
    }

    // A name that the card's file system refuses, or would keep under another name, in Alpha's package:
    // Alpha fails naming the file, nothing of it reaches the card, and the rows around it install.
    void namesTheCardRefuses_data() {
        QTest::addColumn<QString>("fileSystem");
        QTest::addColumn<QString>("name");
        const QStringList names{QStringLiteral("a:b"),      QStringLiteral("a?b"),  QStringLiteral("a\"b"),
                                QStringLiteral("a*b"),      QStringLiteral("a<b"),  QStringLiteral("a>b"),
                                QStringLiteral("a|b"),      QStringLiteral("dot."), QStringLiteral("blank "),
                                QStringLiteral("tab\tname")};
        for (const char* fileSystem : {"FAT32", "exFAT"}) {
            for (const QString& name : names)
                QTest::addRow("%s: \"%s\"", fileSystem, qPrintable(name))
                    << QString::fromLatin1(fileSystem) << name;
        }
    }

    void namesTheCardRefuses() {
        QFETCH(QString, fileSystem);
        QFETCH(QString, name);
        MOUNT_CARD(card, fileSystem, 600);
        Files alpha = m_packages->alpha;
        alpha.insert(QStringLiteral("CarDB/ALPHA/V1.1/db/") + name, "refused");
        const std::string package = SevenZipPackage(TestRootFolder() + QStringLiteral("/names"), alpha);
        QVERIFY(!package.empty());
        m_server->Server().InjectFault(Served(kAlphaFile), StandInFault::Raw(200, package));

        const CliRun run = Run({QStringLiteral("update")});
        QCOMPARE(run.status, 1);
        QCOMPARE(run.out,
                 QStringList({UpdateRecordLine("package", "Launcher", "", "V3.0", 3, "upgragecomplete"),
                              UpdateRecordLine("brand", "Alpha", "ALPHA", "V1.1", 5, "installfail"),
                              UpdateRecordLine("brand", "Beta", "BETA", "V2.0", 3, "upgragecomplete")}));
        QString named =
            LookupText("copybadname").arg(m_card + QStringLiteral("/CarDB/ALPHA/V1.1/db/") + name);
        // The program's text lines show a control character as a blank.
        for (QChar& character : named) {
            if (character.unicode() < 0x20)
                character = QLatin1Char(' ');
        }
        QVERIFY2(run.err.contains(named), qPrintable(run.err));
        QCOMPARE(VisibleEntries(m_card + QStringLiteral("/CarDB")), QStringList{QStringLiteral("BETA")});
        QCOMPARE(FilesDiffering(m_card, m_packages->beta), QStringList());
        QCOMPARE(LeftoverTempFiles(), QStringList());
    }

    // A file of 4 GiB (sparse in the source) onto FAT32 is refused before anything is written.
    void fileTooLargeForFat32() {
        MOUNT_CARD(card, QStringLiteral("FAT32"), 64);
        QCOMPARE(LargestFileOnVolume(m_card), uint64_t(0xFFFFFFFFull));
        const QString source = TestRootFolder() + QStringLiteral("/large");
        QDir(source).removeRecursively();
        WriteTestFile(source + QStringLiteral("/CarDB/X/V1/a.bin"), "first");
        WriteTestFile(source + QStringLiteral("/CarDB/X/V1/data.EN"), "marker");
        QFile big(source + QStringLiteral("/CarDB/X/V1/big.bin"));
        QVERIFY(big.open(QIODevice::WriteOnly) && big.resize(qint64(4) << 30));
        big.close();
        const CTreeCopy copy = CopyFolderTree(source, m_card);
        QVERIFY(!copy.result.Succeeded());
        QCOMPARE(copy.result.Text(),
                 LookupText("copytoolarge").arg(m_card + QStringLiteral("/CarDB/X/V1/big.bin")));
        QCOMPARE(VisibleEntries(m_card), QStringList());
        QDir(source).removeRecursively();
    }

    // The copy checked as an update checks it, onto each file system: a link of the source is not made, the
    // modes the driver cannot keep fail nothing, and the times stay within FAT's two seconds.
    void linksModesAndTimes_data() { FileSystems(); }

    void linksModesAndTimes() {
        QFETCH(QString, fileSystem);
        MOUNT_CARD(card, fileSystem, 64);
        const QString source = TestRootFolder() + QStringLiteral("/modes");
        QDir(source).removeRecursively();
        const QString tool = source + QStringLiteral("/tools/run.sh");
        WriteTestFile(tool, "#!/bin/sh\n");
        QCOMPARE(chmod(QFile::encodeName(tool).constData(), 0755), 0);
        const QString data = source + QStringLiteral("/tools/data.bin");
        WriteTestFile(data, "data");
        const timespec oddTime{1577836801, 500000000}; // 2020-01-01 00:00:01.5
        const timespec times[2] = {oddTime, oddTime};
        QCOMPARE(utimensat(AT_FDCWD, QFile::encodeName(data).constData(), times, 0), 0);
        QCOMPARE(symlink("data.bin", QFile::encodeName(source + QStringLiteral("/tools/link")).constData()),
                 0);

        // FAT32's limit is the only one: exFAT's is beyond any card.
        QCOMPARE(LargestFileOnVolume(m_card),
                 fileSystem == QLatin1String("FAT32") ? uint64_t(0xFFFFFFFFull) : uint64_t(0));
        const CTreeCopy copy = CopyFolderTree(source, m_card, {}, CopyCheck::ReadBack);
        QVERIFY2(copy.result.Succeeded(), qPrintable(copy.result.Text()));
        QCOMPARE(FilesBelow(m_card),
                 QStringList({QStringLiteral("tools/data.bin"), QStringLiteral("tools/run.sh")}));
        struct stat info {};
        QCOMPARE(lstat(QFile::encodeName(m_card + QStringLiteral("/tools/data.bin")).constData(), &info), 0);
        const qint64 sourceNs = qint64(oddTime.tv_sec) * 1000000000 + oddTime.tv_nsec;
        const qint64 cardNs = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
        QVERIFY2(qAbs(cardNs - sourceNs) <= 2000000000, qPrintable(QString::number(cardNs - sourceNs)));
        QCOMPARE(ReadTestFile(m_card + QStringLiteral("/tools/run.sh")), QByteArray("#!/bin/sh\n"));
        QDir(source).removeRecursively();
    }

    // The FAT driver reports no room figures at all (a statfs of zeros): the card is not called full, and
    // an update goes onto it; a package larger than the card then fails at the copy.
    void volumeWithoutRoomFigures() {
        MOUNT_CARD(card, QStringLiteral("FAT32"), 64);
        struct statvfs volume {};
        QCOMPARE(statvfs(QFile::encodeName(m_card).constData(), &volume), 0);
        if (volume.f_blocks != 0)
            QSKIP("this FAT driver reports its room figures");
        QVERIFY(CardHasRoom(m_card));
        CliRun run = Run({QStringLiteral("update"), QStringLiteral("Alpha")});
        QVERIFY2(run.status == 0, qPrintable(run.err));
        QCOMPARE(FilesDiffering(m_card, m_packages->alpha), QStringList());

        // With its marker: a version that would count as installed if only it fitted.
        const std::string big = SevenZipOfZeros(TestRootFolder() + QStringLiteral("/zeros"),
                                                QStringLiteral("CarDB/BETA/V2.0/big.bin"), qint64(80) << 20,
                                                QStringLiteral("CarDB/BETA/V2.0/data.EN"));
        QVERIFY(!big.empty());
        m_server->Server().InjectFault(Served(kBetaFile), StandInFault::Raw(200, big));
        run = Run({QStringLiteral("update"), QStringLiteral("Beta")});
        QCOMPARE(run.status, 1);
        QCOMPARE(run.out, QStringList{UpdateRecordLine("brand", "Beta", "BETA", "V2.0", 5, "installfail")});
        // This driver tells a full volume as a refused write, not as ENOSPC: the file is named, and nothing
        // of the package stays.
        const QString bigFile = m_card + QStringLiteral("/CarDB/BETA/V2.0/big.bin");
        QVERIFY2(run.err.contains(bigFile), qPrintable(run.err));
        QVERIFY(!QFileInfo::exists(m_card + QStringLiteral("/CarDB/BETA")));
        QCOMPARE(FilesDiffering(m_card, m_packages->alpha), QStringList());
        QCOMPARE(LeftoverTempFiles(), QStringList());
    }
};

ZELKA_TEST_MAIN(TestFatCards)
#include "test_fat_cards.moc"
