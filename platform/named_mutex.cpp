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
    if (descriptor < 0)
        return LockAttempt::Failed;
    int status;
    do {
        status = flock(descriptor, LOCK_EX | LOCK_NB);
    } while (status != 0 && errno == EINTR);
    if (status == 0)
        return LockAttempt::Locked;
    const bool heldElsewhere = errno == EWOULDBLOCK;
    close(descriptor);
    return heldElsewhere ? LockAttempt::HeldElsewhere : LockAttempt::Failed;
}

// Locks descriptor (LockExclusively) and, when the lock was taken, keeps it in held. Both locks answer
// Acquired and Failed; heldElsewhere is the answer of each for a lock that another holder has.
template <typename Result> Result HoldExclusively(int descriptor, int& held, Result heldElsewhere) {
    switch (LockExclusively(descriptor)) {
    case LockAttempt::Locked:
        held = descriptor;
        return Result::Acquired;
    case LockAttempt::HeldElsewhere:
        return heldElsewhere;
    case LockAttempt::Failed:
        break;
    }
    return Result::Failed;
}

void CloseHeld(int& descriptor) {
    if (descriptor >= 0) {
        close(descriptor);
        descriptor = -1;
    }
}

} // namespace

CNamedMutex::Result CNamedMutex::Acquire(const QString& name) {
    Release();
    const QString path = LockFilePath(name);
    if (path.isEmpty())
        return Result::Failed;
    const int descriptor =
        open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    return HoldExclusively(descriptor, m_descriptor, Result::AlreadyExists);
}

void CNamedMutex::Release() {
    CloseHeld(m_descriptor);
}

CFolderLock::~CFolderLock() {
    Release();
}

CFolderLock::Result CFolderLock::Acquire(const QString& folder) {
    Release();
    if (folder.isEmpty())
        return Result::Failed;
    const int descriptor = open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return HoldExclusively(descriptor, m_descriptor, Result::HeldElsewhere);
}

void CFolderLock::Release() {
    CloseHeld(m_descriptor);
}
