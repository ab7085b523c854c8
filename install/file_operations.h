#pragma once

#include <QString>

// Removing a file, opening one for writing, writing to it and renaming one into place go through here, so
// that tests can make each fail, or stand for a card that loses writes: the test suite runs as root, which no
// permission bit stops. The folder operations, the package installer, the extraction and the update log all
// use these.

// Removes the file (or link) at path. True when it is gone.
bool RemoveFile(const QString& path);

// Opens path for writing, creating it or truncating it; a link at path is not followed. Returns a file
// descriptor, or -1 with errno set.
int OpenFileForWriting(const QString& path);

// Removes whatever file is at path (whatever its permission bits: on this platform a file's folder, not the
// file itself, decides whether it may go), then creates a new one there. -1 when either step fails.
int ReplaceFileForWriting(const QString& path);

// Renames the file at from over the one at to (which it replaces whole, in one step). False (errno set)
// when it cannot.
bool RenameFile(const QString& from, const QString& to);

// Writes all of size bytes, resuming after interrupted or short writes. False on an error (errno set).
bool WriteAll(int descriptor, const char* data, qint64 size);

// Whether the system error number of a failed open or write says that the disk refused (no room, a quota, a
// read-only or failing disk, a folder without permission, a file too large for it), not that the name asked
// for was unfit: a package's own names can be too long or collide, the disk is not to blame for those.
bool IsDiskRefusal(int error);

// Makes the data and names written to the volume that holds folder reach the medium (syncfs): one flush for a
// whole tree of files, where a flush of every file would cost a card a write of its allocation table each.
// False (errno set) when the folder cannot be opened or the volume reports a lost write.
bool FlushVolumeOf(const QString& folder);

// The functions above as they reach the disk; test replacements call them for the paths they let
// through.
bool RemoveFileOnDisk(const QString& path);
int OpenFileOnDiskForWriting(const QString& path);
bool RenameFileOnDisk(const QString& from, const QString& to);
bool WriteAllOnDisk(int descriptor, const char* data, qint64 size);
bool FlushVolumeOnDisk(const QString& folder);

using RemoveFileFunction = bool (*)(const QString& path);
using OpenForWritingFunction = int (*)(const QString& path);
using RenameFileFunction = bool (*)(const QString& from, const QString& to);
using WriteAllFunction = bool (*)(int descriptor, const char* data, qint64 size);
using FlushVolumeFunction = bool (*)(const QString& folder);

// Replaces the operations for tests; a null pointer restores the one on disk.
void SetFileOperationsForTesting(RemoveFileFunction removeFile, OpenForWritingFunction openForWriting,
                                 RenameFileFunction renameFile = nullptr, WriteAllFunction writeAll = nullptr,
                                 FlushVolumeFunction flushVolume = nullptr);
