#pragma once

#include "platform/named_mutex.h"

#include <QString>
#include <QStringList>

// The private per-user temporary folder stands in for the per-user temporary folder of the platform the
// program was designed on: $TMPDIR (else /tmp) + "/zelka-update-<uid>/", mode 0700. A shared /tmp would let
// another user swap our downloads and runtime files, so a folder that is a symbolic link or belongs to
// someone else is refused.

// The folder with a trailing '/', created on first use; empty when it cannot be used, and then *error
// (when given) says why in a sentence for the user or the log.
QString PrivateTempFolder(QString* error = nullptr);

// Makes folder (and any folder above it that is missing) and checks it as the private temporary folder is
// checked: a plain folder of this user, made private (0700) when others had access. False, with *error (when
// given) saying why, when it cannot be used.
bool MakePrivateFolder(const QString& folder, QString* error = nullptr);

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
// sees a half-written file, with the permissions mode. Returns false (and leaves any older file as it was) on
// failure.
bool WriteFileAtomically(const QString& path, const QByteArray& data, int mode = 0644);

// The folder of one run of a task in the private temporary folder ("run" and a unique part), for the files
// that run alone uses: its downloads, the packages it extracts, the staging folder it copies onto a card.
// Two runs never share one, whatever their environments. A run holds its folder's lock (CFolderLock) for
// its life and removes the folder at its end; a folder whose lock nobody holds was left by a run that was
// killed, and the next run removes it.
class CRunFolder {
public:
    CRunFolder() = default;
    // Removes the folder with everything in it.
    ~CRunFolder();
    CRunFolder(const CRunFolder&) = delete;
    CRunFolder& operator=(const CRunFolder&) = delete;

    // Removes what killed runs left, then makes and locks a new folder. False, with *error (when given)
    // saying why for the user, when the private temporary folder cannot be used.
    bool Create(QString* error = nullptr);
    // The folder with a trailing '/'; empty until Create succeeded.
    QString Path() const { return m_path; }

private:
    QString m_path;
    CFolderLock m_lock;
};

// Removes the run folders in folder whose lock nobody holds, and that are old enough not to be in the making
// (a run takes its folder's lock right after making it). Returns how many went.
int RemoveAbandonedRunFolders(const QString& folder);
