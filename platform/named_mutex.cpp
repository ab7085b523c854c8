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

CNamedMutex::Result CNamedMutex::Acquire(const QString& name) {
    Release();
    const QString path = LockFilePath(name);
    if (path.isEmpty())
        return Result::Failed;
    const int descriptor =
        open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0)
        return Result::Failed;
    int status;
    do {
        status = flock(descriptor, LOCK_EX | LOCK_NB);
    } while (status != 0 && errno == EINTR);
    if (status != 0) {
        const bool heldElsewhere = errno == EWOULDBLOCK;
        close(descriptor);
        return heldElsewhere ? Result::AlreadyExists : Result::Failed;
    }
    m_descriptor = descriptor;
    return Result::Acquired;
}

void CNamedMutex::Release() {
    if (m_descriptor >= 0) {
        close(m_descriptor);
        m_descriptor = -1;
    }
}
