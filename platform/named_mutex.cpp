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

// Takes an exclusive flock on descriptor without waiting and, when it was taken, keeps the descriptor in
// held; otherwise closes it.
LockResult HoldExclusively(int descriptor, int& held) {
    if (descriptor < 0)
        return LockResult::Failed;
    int status;
    do {
        status = flock(descriptor, LOCK_EX | LOCK_NB);
    } while (status != 0 && errno == EINTR);
    if (status == 0) {
        held = descriptor;
        return LockResult::Acquired;
    }
    const bool heldElsewhere = errno == EWOULDBLOCK;
    close(descriptor);
    return heldElsewhere ? LockResult::HeldElsewhere : LockResult::Failed;
}

void CloseHeld(int& descriptor) {
    if (descriptor >= 0) {
        close(descriptor);
        descriptor = -1;
    }
}

} // namespace

LockResult CNamedMutex::Acquire(const QString& name) {
    Release();
    const QString path = LockFilePath(name);
    if (path.isEmpty())
        return LockResult::Failed;
    const int descriptor =
        open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    return HoldExclusively(descriptor, m_descriptor);
}

void CNamedMutex::Release() {
    CloseHeld(m_descriptor);
}

CFolderLock::~CFolderLock() {
    Release();
}

LockResult CFolderLock::Acquire(const QString& folder) {
    Release();
    if (folder.isEmpty())
        return LockResult::Failed;
    const int descriptor = open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return HoldExclusively(descriptor, m_descriptor);
}

void CFolderLock::Release() {
    CloseHeld(m_descriptor);
}
