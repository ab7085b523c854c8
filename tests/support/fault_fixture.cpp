#include "support/fault_fixture.h"

#include "platform/temp_folder.h"
#include "support/test_support.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>

namespace {

// The 7z start header: the signature, the version, the CRC of the rest of the start header, then the offset
// of the closing header from the end of the start header, its size (8 bytes each, little endian) and its
// CRC. The packed data lies between the two headers.
constexpr size_t kStartHeaderSize = 32;
constexpr size_t kStartHeaderCrcAt = 8;
constexpr size_t kNextHeaderOffsetAt = 12;
constexpr size_t kNextHeaderSizeAt = 20;
constexpr size_t kNextHeaderCrcAt = 28;

quint64 LittleEndianAt(const std::string& archive, size_t at, int bytes) {
    quint64 value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(archive[at + size_t(i)]);
    return value;
}

quint64 NextHeaderOffset(const std::string& archive) {
    return LittleEndianAt(archive, kNextHeaderOffsetAt, 8);
}

quint32 Crc32(const char* data, size_t size) {
    quint32 crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= static_cast<unsigned char>(data[i]);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void PutCrc(std::string& archive, size_t at, size_t from, size_t size) {
    const quint32 crc = Crc32(archive.data() + from, size);
    for (int i = 0; i < 4; ++i)
        archive[at + size_t(i)] = char((crc >> (8 * i)) & 0xFF);
}

} // namespace

std::string ArchiveWithDamagedItem(const std::string& storedArchive, const QByteArray& itemData) {
    std::string damaged = storedArchive;
    const size_t at = damaged.find(itemData.toStdString());
    if (at != std::string::npos)
        damaged[at + size_t(itemData.size() / 2)] ^= 0x5A;
    return damaged;
}

std::string ArchiveWithDamagedHeaders(const std::string& archive) {
    std::string damaged = archive;
    if (!damaged.empty())
        damaged.back() ^= 0x5A;
    return damaged;
}

std::string ArchiveWithUnknownMethod(const std::string& storedArchive) {
    std::string patched = storedArchive;
    // In the closing header: one folder, not external, of one coder with a one-byte method id, "Copy" (0).
    static const std::string copyCoder("\x0B\x01\x00\x01\x01\x00", 6);
    const size_t at = patched.find(copyCoder, kStartHeaderSize);
    if (patched.size() < kStartHeaderSize || at == std::string::npos)
        return patched;
    patched[at + copyCoder.size() - 1] = '\x7F';
    const size_t header = kStartHeaderSize + size_t(NextHeaderOffset(patched));
    PutCrc(patched, kNextHeaderCrcAt, header, size_t(LittleEndianAt(patched, kNextHeaderSizeAt, 8)));
    PutCrc(patched, kStartHeaderCrcAt, kNextHeaderOffsetAt, kStartHeaderSize - kNextHeaderOffsetAt);
    return patched;
}

std::string TruncatedArchive(const std::string& archive) {
    return archive.substr(0, archive.size() / 2);
}

std::string DamagedArchive(const std::string& archive) {
    std::string damaged = archive;
    if (damaged.size() < kStartHeaderSize)
        return damaged;
    const quint64 packed = NextHeaderOffset(archive);
    // With an offset of 1000 the middle is 32 + 500 = 532, and bytes 532 to 547 are changed. XOR
    // with a non-zero value alters every byte it touches, whatever it held, so the damage does not
    // depend on the content.
    const size_t middle = kStartHeaderSize + size_t(packed / 2);
    for (size_t i = middle; i < middle + 16 && i < damaged.size(); ++i)
        damaged[i] = char(damaged[i] ^ 0x5A);
    return damaged;
}

StandInFault PackageFault(const QString& name, const std::string& package) {
    if (name == QLatin1String("cut short"))
        return StandInFault::CutShort(int(package.size() / 2));
    if (name == QLatin1String("stall"))
        return StandInFault::Stall(int(package.size() / 2));
    if (name == QLatin1String("status 500"))
        return StandInFault::HttpError(500);
    if (name == QLatin1String("truncated 7z"))
        return StandInFault::Raw(200, TruncatedArchive(package));
    // Every name not matched above ends here, "damaged 7z" among them.
    return StandInFault::Raw(200, DamagedArchive(package));
}

std::string SevenZipOfZeros(const QString& workFolder, const QString& itemPath, qint64 size,
                            const QString& markerPath) {
    QDir().mkpath(workFolder);
    const QString archive = workFolder + QStringLiteral("/zeros.7z");
    QFile::remove(archive);
    QProcess tool;
    tool.start(QStringLiteral("7z"),
               {QStringLiteral("a"), QStringLiteral("-mx1"), QStringLiteral("-si") + itemPath, archive});
    if (!tool.waitForStarted())
        return std::string();
    const QByteArray chunk(1 << 20, '\0');
    for (qint64 left = size; left > 0; left -= chunk.size()) {
        tool.write(chunk.constData(), qMin<qint64>(left, chunk.size()));
        while (tool.bytesToWrite() > 0)
            tool.waitForBytesWritten(60000);
    }
    tool.closeWriteChannel();
    if (!tool.waitForFinished(120000) || tool.exitCode() != 0)
        return std::string();
    if (!markerPath.isEmpty()) {
        const QString tree = workFolder + QStringLiteral("/marker");
        QDir(tree).removeRecursively();
        WriteTestFile(tree + QLatin1Char('/') + markerPath, "marker");
        QProcess adding;
        adding.setWorkingDirectory(tree);
        adding.start(QStringLiteral("7z"),
                     {QStringLiteral("a"), QStringLiteral("-mx1"), archive, markerPath});
        if (!adding.waitForFinished(60000) || adding.exitCode() != 0)
            return std::string();
    }
    return ReadTestFile(archive).toStdString();
}

// The same size and seed give the same bytes again, so a test can rebuild the content it expects.
QByteArray NoiseBytes(int size, quint32 seed) {
    QRandomGenerator generator(seed);
    QByteArray bytes(size, '\0');
    for (char& byte : bytes)
        byte = char(generator.bounded(256));
    return bytes;
}

Files NoisyBrandFiles(const QString& path, const QString& version, int count, int fileBytes, quint32 seed) {
    const QString folder = QStringLiteral("CarDB/%1/%2/").arg(path, version);
    // One run of noise is cut into consecutive slices, so the files differ from each other. With 3
    // files of 100 bytes, 300 bytes are made and "part/0001.bin" gets bytes 100 to 199.
    const QByteArray noise = NoiseBytes(count * fileBytes, quint32(qHash(path.toUtf8())) + seed);
    Files files{{folder + QStringLiteral("data.EN"), "marker"}};
    for (int i = 0; i < count; ++i)
        files.insert(folder + QStringLiteral("part/%1.bin").arg(i, 4, 10, QLatin1Char('0')),
                     noise.mid(i * fileBytes, fileBytes));
    return files;
}

// Looks only at the expected paths: additional files in the folder are not reported. A missing
// file, or a folder in its place, counts as differing.
QStringList FilesDiffering(const QString& folder, const Files& expected) {
    QStringList differing;
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        const QString path = folder + QLatin1Char('/') + it.key();
        if (!QFileInfo(path).isFile() || ReadTestFile(path) != it.value())
            differing << it.key();
    }
    return differing;
}

CStandInServer::RequestHook RemoveCardWhenAsked(const char* file, const QString& card) {
    const std::string served = Served(file);
    const QString waitFor =
        served == Served(kBetaFile) ? card + QStringLiteral("/CarDB/ALPHA/V1.1/data.EN") : QString();
    // The hook outlives this call, so it captures its strings by value.
    return [served, card, waitFor](const StandInRequest& request) {
        if (request.path != served)
            return;
        // The wait ends after 20 seconds even if the file has not come, and the card is removed
        // all the same. For other packages waitFor is empty and the card goes at once.
        QDeadlineTimer deadline(20000);
        while (!waitFor.isEmpty() && !QFileInfo::exists(waitFor) && !deadline.hasExpired())
            QThread::msleep(10);
        QDir(card).removeRecursively();
    };
}

// On Linux each entry of /proc/self/fd is a symbolic link to what the descriptor has open.
QString PathOfDescriptor(int descriptor) {
    return QFileInfo(QStringLiteral("/proc/self/fd/%1").arg(descriptor)).symLinkTarget();
}

// The size is compared first, so a file of the wrong length fails without being read. The content
// is read in pieces of 1 MiB to keep memory use small for large files.
bool HoldsZeros(const QString& path, qint64 size) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() != size)
        return false;
    while (!file.atEnd()) {
        const QByteArray chunk = file.read(1 << 20);
        if (chunk.count('\0') != chunk.size())
            return false;
    }
    return true;
}

Files FilesUnder(const Files& files, const QString& prefix) {
    Files under;
    for (auto it = files.begin(); it != files.end(); ++it) {
        if (it.key().startsWith(prefix))
            under.insert(it.key(), it.value());
    }
    return under;
}

CCardMount::CCardMount(const QString& folder, const QString& options) : m_folder(folder) {
    QDir().mkpath(folder);
    const QByteArray native = QFile::encodeName(folder);
    const QByteArray data = options.toLatin1();
    m_mounted = mount("tmpfs", native.constData(), "tmpfs", 0, data.constData()) == 0;
    // errno is read straight after the failed mount, before another call can overwrite it.
    if (!m_mounted)
        m_error = QString::fromLocal8Bit(std::strerror(errno));
}

CCardMount::~CCardMount() {
    // When the mount failed there is nothing of this object's to undo, and umount could hit
    // another mount on the same folder.
    if (!m_mounted)
        return;
    const QByteArray native = QFile::encodeName(m_folder);
    // A process that still has a file open there must not keep the mount: detach it then.
    if (umount(native.constData()) != 0)
        umount2(native.constData(), MNT_DETACH);
}

bool CCardMount::Remount(const QString& options) {
    const QByteArray native = QFile::encodeName(m_folder);
    const QByteArray data = options.toLatin1();
    // Remounting changes the options and keeps the files already in the tmpfs, so a full card can
    // be given more room in the middle of a test.
    return m_mounted && mount("tmpfs", native.constData(), "tmpfs", MS_REMOUNT, data.constData()) == 0;
}

// Members are initialised in the order of their declaration, so alpha must stay declared before
// alphaArchive, which is packed from it.
CFaultCatalogue::CFaultCatalogue(const QString& workFolder)
    : launcher{{QStringLiteral("launcher/tool.bin"), NoiseBytes(5000, 1)},
               {QStringLiteral("readme.txt"), "read me"}},
      alpha{{QStringLiteral("CarDB/ALPHA/V1.1/data.EN"), "marker"},
            {QStringLiteral("CarDB/ALPHA/V1.1/db/part1.bin"), NoiseBytes(200000, 2)},
            {QStringLiteral("CarDB/ALPHA/V1.1/db/part2.bin"), "second part"}},
      beta{{QStringLiteral("CarDB/BETA/V2.0/data.EN"), "marker"},
           {QStringLiteral("CarDB/BETA/V2.0/b.bin"), NoiseBytes(3000, 3)}},
      alphaArchive(SevenZipPackage(workFolder, alpha)), catalogue(CCatalogueFixture::Small()) {
    // The archives can share workFolder because SevenZipPackage clears its scratch files on each
    // call and returns the archive as bytes. The small catalogue must already have the entries
    // that are replaced here.
    catalogue.packages[0].versions[0] = {"V3.0", "2022-01-01", SevenZipPackage(workFolder, launcher),
                                         kLauncherFile};
    catalogue.brands[0].versions[1] = {"V1.1", "2020-03-04", alphaArchive, kAlphaFile};
    catalogue.brands[1].versions[0] = {"V2.0", "2021-05-06", SevenZipPackage(workFolder, beta), kBetaFile};
}

std::string Served(const char* file) {
    return std::string("/files/") + file;
}
