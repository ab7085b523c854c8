#include "support/system_call_faults.h"
#include "support/test_support.h"

#include "core/startup.h"
#include "core/ui_strings.h"
#include "install/folder_operations.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <memory>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

// Bytes that fill several blocks and end part-way through one, so that a direct read has a short last block.
QByteArray Payload() {
    QByteArray bytes(70000, '\0');
    for (int index = 0; index < bytes.size(); ++index)
        bytes[index] = char('a' + index % 23);
    return bytes;
}

// Where a copy writes a file before it reads it back.
QString StagedName(const QString& place) {
    const QFileInfo file(place);
    return file.path() + QStringLiteral("/.") + file.fileName() + QStringLiteral(".zelka-new");
}

// A file mapped and read the way another program (a file manager's preview, an indexer) holds one: its pages
// stay in memory while the mapping lives, whatever asks for them to be dropped.
class CHeldFile {
public:
    explicit CHeldFile(const QString& path) {
        const int descriptor = open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        struct stat info {};
        if (descriptor < 0 || fstat(descriptor, &info) != 0 || info.st_size == 0) {
            if (descriptor >= 0)
                close(descriptor);
            return;
        }
        m_size = size_t(info.st_size);
        void* mapping = mmap(nullptr, m_size, PROT_READ, MAP_SHARED, descriptor, 0);
        close(descriptor);
        if (mapping == MAP_FAILED)
            return;
        m_mapping = static_cast<const volatile char*>(mapping);
        for (size_t offset = 0; offset < m_size; offset += size_t(sysconf(_SC_PAGESIZE)))
            m_touched += m_mapping[offset];
    }
    ~CHeldFile() {
        if (m_mapping)
            munmap(const_cast<char*>(m_mapping), m_size);
    }
    CHeldFile(const CHeldFile&) = delete;
    CHeldFile& operator=(const CHeldFile&) = delete;

    bool Held() const { return m_mapping != nullptr; }

private:
    const volatile char* m_mapping = nullptr;
    size_t m_size = 0;
    int m_touched = 0;
};

bool LivesInMemory(const QString& folder) {
    struct statfs volume {};
    return statfs(QFile::encodeName(folder).constData(), &volume) == 0 &&
           (volume.f_type == TMPFS_MAGIC || volume.f_type == RAMFS_MAGIC);
}

// Runs a system tool; true when it ran and succeeded, with what it printed in output.
bool RunTool(const QString& tool, const QStringList& arguments, QString* output = nullptr) {
    QString program = QStandardPaths::findExecutable(tool);
    if (program.isEmpty())
        program =
            QStandardPaths::findExecutable(tool, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    if (program.isEmpty())
        return false;
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode())
        return false;
    if (output)
        *output = QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
    return true;
}

// An ext2 volume in an image file, mounted through a loop device while the object lives: a card whose medium
// the test can change behind the file system's back.
class CLoopVolume {
public:
    explicit CLoopVolume(const QString& folder)
        : m_image(folder + QStringLiteral("/card.img")), m_mountPoint(folder + QStringLiteral("/card")) {
        if (geteuid() != 0) {
            m_problem = QStringLiteral("mounting a loop device needs root");
            return;
        }
        QFile image(m_image);
        if (!QDir().mkpath(m_mountPoint) || !image.open(QIODevice::WriteOnly) || !image.resize(16 << 20)) {
            m_problem = QStringLiteral("cannot make the image file");
            return;
        }
        image.close();
        if (!RunTool(QStringLiteral("mkfs.ext2"), {QStringLiteral("-q"), QStringLiteral("-F"), m_image})) {
            m_problem = QStringLiteral("mkfs.ext2 is missing or failed");
            return;
        }
        if (!RunTool(QStringLiteral("losetup"), {QStringLiteral("--find"), QStringLiteral("--show"), m_image},
                     &m_device) ||
            m_device.isEmpty()) {
            m_device.clear();
            m_problem = QStringLiteral("no loop device could be set up");
            return;
        }
        m_mounted = RunTool(QStringLiteral("mount"),
                            {QStringLiteral("-t"), QStringLiteral("ext2"), m_device, m_mountPoint});
        if (!m_mounted)
            m_problem = QStringLiteral("the loop device could not be mounted as ext2");
    }
    ~CLoopVolume() {
        if (m_mounted)
            RunTool(QStringLiteral("umount"), {m_mountPoint});
        if (!m_device.isEmpty())
            RunTool(QStringLiteral("losetup"), {QStringLiteral("-d"), m_device});
    }
    CLoopVolume(const CLoopVolume&) = delete;
    CLoopVolume& operator=(const CLoopVolume&) = delete;

    // Why the volume is not there; empty when it is mounted.
    QString Problem() const { return m_problem; }
    QString MountPoint() const { return m_mountPoint; }

    // Zeroes the first block of the file on the medium, beneath the file system: as if the card had lost that
    // write while the computer's memory still holds it.
    bool LoseFirstBlockOf(const QString& path) const {
        const int file = open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (file < 0)
            return false;
        alignas(fiemap) char request[sizeof(fiemap) + sizeof(fiemap_extent)] = {};
        fiemap* map = reinterpret_cast<fiemap*>(request);
        map->fm_length = FIEMAP_MAX_OFFSET;
        map->fm_extent_count = 1;
        const bool mapped = ioctl(file, FS_IOC_FIEMAP, map) == 0 && map->fm_mapped_extents == 1;
        close(file);
        if (!mapped)
            return false;
        const int image = open(QFile::encodeName(m_image).constData(), O_WRONLY | O_CLOEXEC);
        const QByteArray zeros(4096, '\0');
        const bool lost = image >= 0 && pwrite(image, zeros.constData(), size_t(zeros.size()),
                                               off_t(map->fm_extents[0].fe_physical)) == zeros.size();
        if (image >= 0)
            close(image);
        return lost;
    }

private:
    QString m_image;
    QString m_mountPoint;
    QString m_device;
    bool m_mounted = false;
    QString m_problem;
};

} // namespace

class TestCardReadBack : public QObject {
    Q_OBJECT

private:
    QString m_work;

    QString Path(const char* relative) const { return m_work + QLatin1Char('/') + QLatin1String(relative); }

private slots:
    void initTestCase() { QVERIFY(LoadStringTable(BuiltinStringsResource())); }

    void init() {
        m_work = TestRootFolder() + QStringLiteral("/work");
        QDir(m_work).removeRecursively();
        QVERIFY(QDir().mkpath(m_work));
        WriteTestFile(Path("source/payload.bin"), Payload());
    }

    void cleanup() { SetSystemCallFaults({}); }

    // The read-back counts only where it got past the computer's memory: a file whose pages stay in memory
    // after the flush, on a file system that takes no direct reads, is reported as not verified instead of
    // passing, and nothing goes in place. Direct reads get past pages that another program holds.
    void fileThatMemoryAnswersForIsNotVerified_data() {
        QTest::addColumn<bool>("directReads"); // the file system takes O_DIRECT
        QTest::addColumn<int>("adviceAnswer"); // from 0 on, posix_fadvise drops nothing and answers this
        QTest::addColumn<bool>("held");        // another program maps the file
        QTest::addColumn<QString>("cause");    // empty when the file is verified
        QTest::newRow("direct reads, the file held") << true << -1 << true << QString();
        QTest::newRow("no direct reads, nothing holds the file") << false << -1 << false << QString();
        QTest::newRow("no direct reads, the file held") << false << -1 << true << LookupText("verifyheld");
        QTest::newRow("no direct reads, pages not dropped")
            << false << 0 << false << LookupText("verifyheld");
        QTest::newRow("no direct reads, the advice refused")
            << false << EINVAL << false << QString::fromLocal8Bit(std::strerror(EINVAL));
    }
    void fileThatMemoryAnswersForIsNotVerified() {
        QFETCH(bool, directReads);
        QFETCH(int, adviceAnswer);
        QFETCH(bool, held);
        QFETCH(QString, cause);
        if (!cause.isEmpty() && LivesInMemory(m_work))
            QSKIP("the test folder lives in memory, which is its medium: what memory answers is verified");
        const QString place = Path("target/payload.bin");
        std::unique_ptr<CHeldFile> heldFile;
        CSystemCallFaults faults;
        faults.refuseDirectReads = !directReads;
        faults.adviceAnswer = adviceAnswer;
        if (held) {
            faults.afterFlush = [&] {
                if (!heldFile)
                    heldFile = std::make_unique<CHeldFile>(StagedName(place));
            };
        }
        SetSystemCallFaults(faults);
        const CTreeCopy copy = CopyFolderTree(Path("source"), Path("target"), {}, CopyCheck::ReadBack);
        SetSystemCallFaults({});
        QVERIFY(!held || (heldFile && heldFile->Held()));
        QVERIFY2(copy.result.Succeeded() == cause.isEmpty(), qPrintable(copy.result.Text()));
        if (cause.isEmpty()) {
            QCOMPARE(ReadTestFile(place), Payload());
            return;
        }
        QCOMPARE(copy.result.Text(), LookupText("verifyunavailable").arg(place, cause));
        QVERIFY(!QFileInfo::exists(Path("target")));
    }

    // A card that lost a write after the flush, while the computer's memory still holds the written bytes
    // (another program maps the file, or nothing does): the read-back reaches the card and fails the copy,
    // or says that it could not. A card that kept its writes passes.
    void readBackReachesTheCard_data() {
        QTest::addColumn<bool>("directReads");
        QTest::addColumn<bool>("held");
        QTest::addColumn<bool>("lost");
        QTest::addColumn<QString>("problem"); // the cause told; empty when the copy is complete
        const QString differs = LookupText("verifydiffers");
        const QString held = LookupText("verifyheld");
        QTest::newRow("direct reads, the card kept the file") << true << true << false << QString();
        QTest::newRow("direct reads, the card lost a block, the file held")
            << true << true << true << differs;
        QTest::newRow("no direct reads, the card lost a block") << false << false << true << differs;
        QTest::newRow("no direct reads, the card lost a block, the file held")
            << false << true << true << held;
    }
    void readBackReachesTheCard() {
        QFETCH(bool, directReads);
        QFETCH(bool, held);
        QFETCH(bool, lost);
        QFETCH(QString, problem);
        const CLoopVolume volume(m_work);
        if (!volume.Problem().isEmpty())
            QSKIP(qPrintable(volume.Problem()));
        const QString place = volume.MountPoint() + QStringLiteral("/payload.bin");
        std::unique_ptr<CHeldFile> heldFile;
        bool lostBlock = false;
        CSystemCallFaults faults;
        faults.refuseDirectReads = !directReads;
        faults.afterFlush = [&] {
            if (held && !heldFile)
                heldFile = std::make_unique<CHeldFile>(StagedName(place));
            if (lost && !lostBlock)
                lostBlock = volume.LoseFirstBlockOf(StagedName(place));
        };
        SetSystemCallFaults(faults);
        const CTreeCopy copy = CopyFolderTree(Path("source"), volume.MountPoint(), {}, CopyCheck::ReadBack);
        SetSystemCallFaults({});
        QVERIFY(!held || (heldFile && heldFile->Held()));
        QCOMPARE(lostBlock, lost);
        heldFile.reset();
        if (problem.isEmpty()) {
            QVERIFY2(copy.result.Succeeded(), qPrintable(copy.result.Text()));
            QCOMPARE(ReadTestFile(place), Payload());
            return;
        }
        QVERIFY(!copy.result.Succeeded());
        const char* key = problem == LookupText("verifydiffers") ? "verifyfailed" : "verifyunavailable";
        QCOMPARE(copy.result.Text(), LookupText(key).arg(place, problem));
        QVERIFY(!QFileInfo::exists(place));
        QVERIFY(!QFileInfo::exists(StagedName(place)));
    }
};

ZELKA_TEST_MAIN(TestCardReadBack)
#include "test_card_read_back.moc"
