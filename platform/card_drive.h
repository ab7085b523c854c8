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
// call fails.
uint64_t FreeBytesForCaller(const QString& path);
