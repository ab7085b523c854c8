/*
 * Two kinds of lock, one on a named file and one on a folder, both held as an exclusive flock on
 * an open descriptor. Acquire drops any lock the object has, opens the target and lets
 * LockExclusively decide; on success the object keeps the descriptor, and Release or the
 * destructor closes it, which ends the lock.
 */
#include "platform/named_mutex.h"

#include "platform/temp_folder.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

CNamedMutex::~CNamedMutex() {
    Release();
}

QString CNamedMutex::LockFilePath(const QString& name) {
    const QByteArray runtimeDir = qgetenv("XDG_RUNTIME_DIR");
    QString folder = runtimeDir.isEmpty() ? PrivateTempFolder() : QString::fromLocal8Bit(runtimeDir);
    if (folder.isEmpty())
        return QString();
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder + name + QStringLiteral(".lock");
}

namespace {

enum class LockAttempt { Locked, HeldElsewhere, Failed };

// Takes an exclusive flock on descriptor without waiting; closes it unless the lock was taken.
LockAttempt LockExclusively(int descriptor) {
    // A failed open arrives here as -1, so neither Acquire checks for it.
    if (descriptor < 0)
        return LockAttempt::Failed;
    int status;
    do {
        status = flock(descriptor, LOCK_EX | LOCK_NB);
    } while (status != 0 && errno == EINTR);
    if (status == 0)
        return LockAttempt::Locked;
    // Read errno before close, which may overwrite it.
    const bool heldElsewhere = errno == EWOULDBLOCK;
    close(descriptor);
    return heldElsewhere ? LockAttempt::HeldElsewhere : LockAttempt::Failed;
}

} // namespace

CNamedMutex::Result CNamedMutex::Acquire(const QString& name) {
    Release();
    const QString path = LockFilePath(name);
    if (path.isEmpty())
        return Result::Failed;
    // O_CLOEXEC keeps a program started later from inheriting the descriptor, which would hold the
    // lock after Release.
    const int descriptor =
        open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    switch (LockExclusively(descriptor)) {
    case LockAttempt::Locked:
        m_descriptor = descriptor;
        return Result::Acquired;
    case LockAttempt::HeldElsewhere:
        return Result::AlreadyExists;
    case LockAttempt::Failed:
        break;
    }
    return Result::Failed;
}

// The lock file stays on disk; deleting it would let two processes lock different files under one
// name.
void CNamedMutex::Release() {
    if (m_descriptor >= 0) {
        close(m_descriptor);
        m_descriptor = -1;
    }
}

CFolderLock::~CFolderLock() {
    Release();
}

CFolderLock::Result CFolderLock::Acquire(const QString& folder) {
    Release();
    if (folder.isEmpty())
        return Result::Failed;
    // flock needs no write access, so a read-only descriptor is enough.
    const int descriptor = open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    switch (LockExclusively(descriptor)) {
    case LockAttempt::Locked:
        m_descriptor = descriptor;
        return Result::Acquired;
    // Also the answer when another CFolderLock in this process holds the folder, since each open
    // is locked separately.
    case LockAttempt::HeldElsewhere:
        return Result::HeldElsewhere;
    case LockAttempt::Failed:
        break;
    }
    return Result::Failed;
}

void CFolderLock::Release() {
    if (m_descriptor >= 0) {
        close(m_descriptor);
        m_descriptor = -1;
    }
}
