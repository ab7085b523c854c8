#pragma once

#include "install/archive_extraction.h"

#include <QString>

// Installs a downloaded package into destinationFolder, judging the file by its content, not its name: a
// file that begins with "7z" is extracted as a 7z archive; otherwise it must be a multi-file package
// (members back to back, a directory of 32-byte entries, a 40-byte trailer), whose members are written in
// the layout their names give, folders and all. Succeeded when the package was installed whole; otherwise
// the cause that ended it, with the member it concerns. Whatever was written before a failure or a stop
// stays where it is. The archive members of a multi-file package are unpacked through temporary files
// beside the package file. The installation waits while the calling thread's task is paused and gives up
// on a stop (TaskControlOfThisThread). A file that could not be made or written in the destination folder
// or beside the package file because the disk refused it (no room, say) is DiskRefused: then the disk
// failed the installation, not the package.
// A 7z archive is decoded as decoding says (on one thread unless told otherwise).
CInstallResult Install7Z(const QString& destinationFolder, const QString& packageFile,
                         const CDecoding& decoding = {});

// The memory installing the package takes to decode, as Install7Z would: a 7z archive's DecodeMemoryOf7z;
// -1 when it cannot be told (a multi-file package, whose archive members the console tool decodes on its own
// threads, or a file that is neither).
qint64 PackageDecodeMemory(const QString& packageFile);
