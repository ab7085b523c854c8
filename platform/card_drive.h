#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

// Whether path is the root of a removable drive: a mount point (from /proc/self/mountinfo) whose block
// device is removable (its disk's "removable" attribute is 1) or sits on the MMC/SD or USB bus. The folders
// in extraRoots are accepted as card roots too, for card readers that do not report themselves, the demo and
// the tests. Trailing separators do not matter.
bool IsRemovableRoot(const QString& path, const QStringList& extraRoots);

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
