#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

// Whether path is the root of a removable drive: a mount point (from /proc/self/mountinfo) whose block
// device is removable (its disk's "removable" attribute is 1) or sits on the MMC/SD or USB bus. The folders
// in extraRoots are accepted as card roots too, for card readers that do not report themselves, the demo and
// the tests. Trailing separators do not matter.
bool IsRemovableRoot(const QString& path, const QStringList& extraRoots);

// A file system that /proc/self/mountinfo shows mounted from a removable block device.
struct CRemovableMount {
    QString mountPoint;
    QString source;     // the device as mounted, for example /dev/sdb1
    QString fileSystem; // the mount's type, for example vfat
};

// The removable mounts, in mountinfo order, each mount point once (a later mount over the same point hides
// the earlier one).
QList<CRemovableMount> RemovableMounts();

// The mount table that RemovableMounts reads: /proc/self/mountinfo, or a test's own file.
QString MountInfoFile();

// For tests: read mountinfo from this file and sysfs below this folder instead of /proc/self/mountinfo and
// /sys (empty texts go back to those).
void SetSystemFilesForTesting(const QString& mountInfoFile, const QString& sysfsRoot);

// The size of the file system that holds path (statvfs: f_blocks * f_frsize); 0 when the call fails.
uint64_t VolumeBytes(const QString& path);

// The bytes that the calling user may still write below path (statvfs: f_bavail * f_frsize); 0 when the
// call fails, kRoomUnknown when the volume tells no sizes at all.
uint64_t FreeBytesForCaller(const QString& path);

// The largest file the volume that holds path can take, in bytes; 0 when it sets no limit of its own (or
// cannot be told). FAT32 (the kernel's FAT driver, or a FAT volume served through FUSE) stops one byte short
// of 4 GiB.
uint64_t LargestFileOnVolume(const QString& path);

// What FreeBytesForCaller answers for a volume that reports no room figures at all (a statfs of zeros, as
// some FUSE drivers give): its room is unknown, not nil, and only writing to it finds out.
inline constexpr uint64_t kRoomUnknown = UINT64_MAX;
