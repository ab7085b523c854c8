#pragma once

#include <QString>

// Removing a file and opening one for writing go through here, so that tests can make either fail: the test
// suite runs as root, which no permission bit stops. The folder operations, the package installer, the
// extraction and the update log all use these two.

// Removes the file (or link) at path. True when it is gone.
bool RemoveFile(const QString& path);

// Opens path for writing, creating it or truncating it; a link at path is not followed. Returns a file
// descriptor, or -1 with errno set.
int OpenFileForWriting(const QString& path);

// Removes whatever file is at path (whatever its permission bits: on this platform a file's folder, not the
// file itself, decides whether it may go), then creates a new one there. -1 when either step fails.
int ReplaceFileForWriting(const QString& path);

// Writes all of size bytes, resuming after interrupted or short writes. False on an error (errno set).
bool WriteAll(int descriptor, const char* data, qint64 size);

// The two functions above as they reach the disk; test replacements call them for the paths they let
// through.
bool RemoveFileOnDisk(const QString& path);
int OpenFileOnDiskForWriting(const QString& path);

using RemoveFileFunction = bool (*)(const QString& path);
using OpenForWritingFunction = int (*)(const QString& path);

// Replaces the two operations for tests; a null pointer restores the one on disk.
void SetFileOperationsForTesting(RemoveFileFunction removeFile, OpenForWritingFunction openForWriting);
