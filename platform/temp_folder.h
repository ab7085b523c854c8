#pragma once

#include <QString>
#include <QStringList>

// The private per-user temporary folder stands in for the per-user temporary folder of the platform the
// program was designed on: $TMPDIR (else /tmp) + "/zelka-update-<uid>/", mode 0700. A shared /tmp would let
// another user swap our downloads and runtime files, so a folder that is a symbolic link or belongs to
// someone else is refused.

// The folder with a trailing '/', created on first use; empty when it cannot be used, and then *error
// (when given) says why in a sentence for the user or the log.
QString PrivateTempFolder(QString* error = nullptr);

// Creates a new empty file in folder with a unique name: the first three characters of prefix, a unique
// part and ".tmp". Returns its full path, or empty when no file could be created.
QString MakeUniqueTempFile(const QString& folder, const QString& prefix);

// Creates a new empty folder (mode 0700) in folder with a unique name: the first three characters of prefix
// and a unique part. Returns its full path, or empty when none could be created.
QString MakeUniqueTempFolder(const QString& folder, const QString& prefix);

// Removes the files and folders of folder that MakeUniqueTempFile and MakeUniqueTempFolder made with one of
// the prefixes and that nothing has changed for at least minimumAgeSeconds: what a program that was killed,
// or lost its power, left behind. A live transfer writes its file as the data arrives and fails once it
// stalls, so a file that old belongs to no one. Returns how many went.
int RemoveStaleTempFiles(const QString& folder, const QStringList& prefixes, qint64 minimumAgeSeconds);

// Writes data to path through a temporary file in the same folder and a rename, so that no reader ever
// sees a half-written file. Returns false (and leaves any older file as it was) on failure.
bool WriteFileAtomically(const QString& path, const QByteArray& data);
