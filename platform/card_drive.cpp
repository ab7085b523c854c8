#include "platform/card_drive.h"

#include "platform/path_text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

namespace {

// A card watcher reads them on a thread of its own while a test may point them elsewhere.
QMutex g_systemFilesLock;
QString g_mountInfoFile;
QString g_sysfsRoot;

QString SysfsRoot() {
    QMutexLocker lock(&g_systemFilesLock);
    return g_sysfsRoot.isEmpty() ? QStringLiteral("/sys") : g_sysfsRoot;
}

// mountinfo escapes blanks and a few other bytes as \ooo.
QString UnescapeMountField(const QByteArray& field) {
    QByteArray plain;
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int value = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                plain += char(value);
                i += 3;
                continue;
            }
        }
        plain += field[i];
    }
    return QFile::decodeName(plain);
}

struct CMountLine {
    QByteArray device; // major:minor
    QString mountPoint;
    QString fileSystem;
    QString source;
};

QList<CMountLine> MountLines() {
    QList<CMountLine> mounts;
    QFile mountInfo(MountInfoFile());
    if (!mountInfo.open(QIODevice::ReadOnly))
        return mounts;
    for (const QByteArray& line : mountInfo.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() <= 4)
            continue;
        CMountLine mount{fields[2], UnescapeMountField(fields[4]), QString(), QString()};
        // The optional fields end with a lone "-", then the type and the source.
        const qsizetype separator = fields.indexOf(QByteArray("-"), 6);
        if (separator > 0 && separator + 2 < fields.size()) {
            mount.fileSystem = UnescapeMountField(fields[separator + 1]);
            mount.source = UnescapeMountField(fields[separator + 2]);
        }
        mounts.append(mount);
    }
    return mounts;
}

// The "major:minor" of the file system mounted exactly at mountPoint, or empty.
QByteArray DeviceOfMountPoint(const QString& mountPoint) {
    QByteArray device;
    // A later line mounted over the same point hides the earlier one, so the last match counts.
    for (const CMountLine& mount : MountLines()) {
        if (mount.mountPoint == mountPoint)
            device = mount.device;
    }
    return device;
}

bool ReadsOne(const QString& attributePath) {
    QFile attribute(attributePath);
    return attribute.open(QIODevice::ReadOnly) && attribute.readAll().trimmed() == "1";
}

bool IsRemovableBlockDevice(const QByteArray& device) {
    const QString sysfsLink = SysfsRoot() + QStringLiteral("/dev/block/") + QString::fromLatin1(device);
    const QString devicePath = QFileInfo(sysfsLink).canonicalFilePath();
    if (devicePath.isEmpty())
        return false;
    if (devicePath.contains(QStringLiteral("/usb")) || devicePath.contains(QStringLiteral("/mmc")))
        return true;
    // A partition has no "removable" attribute of its own: its disk is the parent folder.
    return ReadsOne(devicePath + QStringLiteral("/removable")) ||
           ReadsOne(devicePath + QStringLiteral("/../removable"));
}

struct MountEntry {
    QByteArray type;
    QString source;
};

// The file system type and the source of the mount whose device is device.
MountEntry MountOfDevice(dev_t device) {
    QFile mountInfo(QStringLiteral("/proc/self/mountinfo"));
    MountEntry entry;
    if (!mountInfo.open(QIODevice::ReadOnly))
        return entry;
    const QByteArray wanted = QByteArray::number(major(device)) + ':' + QByteArray::number(minor(device));
    for (const QByteArray& line : mountInfo.readAll().split('\n')) {
        // The optional fields end at " - ", after which come the type, the source and the options.
        const qsizetype separator = line.indexOf(" - ");
        const QList<QByteArray> fields = line.left(separator).split(' ');
        if (separator < 0 || fields.size() < 5 || fields[2] != wanted)
            continue;
        const QList<QByteArray> rest = line.mid(separator + 3).split(' ');
        if (rest.size() >= 2)
            entry = {rest[0], UnescapeMountField(rest[1])};
    }
    return entry;
}

} // namespace

bool IsRemovableRoot(const QString& path, const QStringList& extraRoots) {
    if (path.isEmpty() || !QFileInfo(path).isDir())
        return false;
    const QString wanted = WithoutTrailingSeparators(QDir::cleanPath(path));
    for (const QString& extraRoot : extraRoots) {
        if (!extraRoot.isEmpty() && WithoutTrailingSeparators(QDir::cleanPath(extraRoot)) == wanted)
            return true;
    }
    const QByteArray device = DeviceOfMountPoint(wanted);
    return !device.isEmpty() && IsRemovableBlockDevice(device);
}

QList<CRemovableMount> RemovableMounts() {
    const QList<CMountLine> lines = MountLines();
    QList<CRemovableMount> mounts;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        bool hidden = false;
        for (qsizetype later = i + 1; later < lines.size() && !hidden; ++later)
            hidden = lines[later].mountPoint == lines[i].mountPoint;
        if (!hidden && IsRemovableBlockDevice(lines[i].device))
            mounts.append({lines[i].mountPoint, lines[i].source, lines[i].fileSystem});
    }
    return mounts;
}

QString MountInfoFile() {
    QMutexLocker lock(&g_systemFilesLock);
    return g_mountInfoFile.isEmpty() ? QStringLiteral("/proc/self/mountinfo") : g_mountInfoFile;
}

void SetSystemFilesForTesting(const QString& mountInfoFile, const QString& sysfsRoot) {
    QMutexLocker lock(&g_systemFilesLock);
    g_mountInfoFile = mountInfoFile;
    g_sysfsRoot = sysfsRoot;
}

uint64_t VolumeBytes(const QString& path) {
    struct statvfs info {};
    if (path.isEmpty() || statvfs(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return uint64_t(info.f_blocks) * uint64_t(info.f_frsize);
}

uint64_t FreeBytesForCaller(const QString& path) {
    struct statvfs info {};
    if (path.isEmpty() || statvfs(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    if (info.f_blocks == 0 && info.f_bfree == 0 && info.f_bavail == 0)
        return kRoomUnknown;
    return uint64_t(info.f_bavail) * uint64_t(info.f_frsize);
}

uint64_t LargestFileOnVolume(const QString& path) {
    constexpr uint64_t kFat32Largest = 0xFFFFFFFFull;
    struct statfs volume {};
    struct stat folder {};
    const QByteArray native = QFile::encodeName(path);
    if (path.isEmpty() || statfs(native.constData(), &volume) != 0 || stat(native.constData(), &folder) != 0)
        return 0;
    if (volume.f_type == MSDOS_SUPER_MAGIC)
        return kFat32Largest;
    if (volume.f_type != FUSE_SUPER_MAGIC)
        return 0;
    const MountEntry mount = MountOfDevice(folder.st_dev);
    if (mount.type.contains("fat") && !mount.type.contains("exfat"))
        return kFat32Largest;
    // A FUSE driver of a block device names no file system (exFAT drivers and some FAT ones say "fuseblk"):
    // the boot sector of the device tells, where it can be read.
    QFile device(mount.source);
    if (!mount.source.startsWith(QLatin1String("/dev/")) || !device.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray boot = device.read(512);
    return boot.size() == 512 && boot.mid(3, 8) != "EXFAT   " && boot.mid(82, 5) == "FAT32" ? kFat32Largest
                                                                                            : 0;
}
