#include "platform/temp_folder.h"
#include "platform/system_error.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString BaseTempFolder() {
    const QByteArray fromEnvironment = qgetenv("TMPDIR");
    QString base =
        fromEnvironment.isEmpty() ? QStringLiteral("/tmp") : QString::fromLocal8Bit(fromEnvironment);
    // A relative TMPDIR means the folder of that name below the current folder; the program makes folders
    // only from absolute paths.
    if (!base.startsWith(QLatin1Char('/')))
        base = QDir::current().absoluteFilePath(base);
    // Callers append '/' and a name, so "/var/tmp//" becomes "/var/tmp"; the size test keeps a
    // bare "/" from becoming empty.
    while (base.size() > 1 && base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

// A run folder younger than this may still be waiting for its lock.
constexpr qint64 kRunFolderGraceSeconds = 60;
// Three characters, as MakeUniqueTempFolder cuts longer prefixes and the search in
// RemoveAbandonedRunFolders would then miss the folders.
const char kRunFolderPrefix[] = "run";

// Checks the folder without following a link: it must be a real folder of ours with no access for others.
bool CheckOwnFolder(const QByteArray& path, QString* error) {
    struct stat info {};
    if (lstat(path.constData(), &info) != 0) {
        *error = QStringLiteral("Cannot use the folder %1: %2")
                     .arg(QString::fromLocal8Bit(path), SystemErrorText(errno));
        return false;
    }
    if (S_ISLNK(info.st_mode) || !S_ISDIR(info.st_mode)) {
        *error = QStringLiteral("The folder %1 is not a plain folder (a symbolic link or a file); "
                                "it is refused for safety.")
                     .arg(QString::fromLocal8Bit(path));
        return false;
    }
    if (info.st_uid != geteuid()) {
        *error = QStringLiteral("The folder %1 belongs to another user; it is refused for safety.")
                     .arg(QString::fromLocal8Bit(path));
        return false;
    }
    if ((info.st_mode & 077) != 0 && chmod(path.constData(), 0700) != 0) {
        *error = QStringLiteral("Cannot make the folder %1 private: %2")
                     .arg(QString::fromLocal8Bit(path), SystemErrorText(errno));
        return false;
    }
    return true;
}

} // namespace

bool MakePrivateFolder(const QString& folder, QString* error) {
    QString ignored;
    QString& message = error ? *error : ignored;
    const QByteArray nativeFolder = QFile::encodeName(folder);
    if (!QDir().mkpath(QFileInfo(folder).absolutePath()) ||
        (mkdir(nativeFolder.constData(), 0700) != 0 && errno != EEXIST)) {
        message = QStringLiteral("Cannot create the folder %1: %2").arg(folder, SystemErrorText(errno));
        return false;
    }
    return CheckOwnFolder(nativeFolder, &message);
}

QString PrivateTempFolder(QString* error) {
    const QString folder = QStringLiteral("%1/zelka-update-%2").arg(BaseTempFolder()).arg(geteuid());
    return MakePrivateFolder(folder, error) ? folder + QLatin1Char('/') : QString();
}

QString MakeUniqueTempFile(const QString& folder, const QString& prefix) {
    QString base = folder;
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    QByteArray pattern = QFile::encodeName(base + prefix.left(3) + QStringLiteral("XXXXXX.tmp"));
    // Replaces the six X in place and creates the file in the same step, so no other process can
    // take the name in between. The 4 is the length of ".tmp".
    const int descriptor = mkstemps(pattern.data(), 4);
    if (descriptor < 0)
        return QString();
    close(descriptor);
    return QFile::decodeName(pattern);
}

QString MakeUniqueTempFolder(const QString& folder, const QString& prefix) {
    QString base = folder;
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    QByteArray pattern = QFile::encodeName(base + prefix.left(3) + QStringLiteral("XXXXXX"));
    return mkdtemp(pattern.data()) ? QFile::decodeName(pattern) : QString();
}

int RemoveStaleTempFiles(const QString& folder, const QStringList& prefixes, qint64 minimumAgeSeconds) {
    QStringList filePatterns;
    QStringList folderPatterns;
    for (const QString& prefix : prefixes) {
        filePatterns << prefix.left(3) + QStringLiteral("??????.tmp");
        folderPatterns << prefix.left(3) + QStringLiteral("??????");
    }
    const QDateTime newest = QDateTime::currentDateTimeUtc().addSecs(-minimumAgeSeconds);
    const auto stale = [&newest](const QFileInfo& entry) {
        // A link is never ours: only plain files and folders are made here.
        return !entry.isSymLink() && entry.lastModified().toUTC() <= newest;
    };
    int removed = 0;
    const QDir listing(folder);
    for (const QFileInfo& file :
         listing.entryInfoList(filePatterns, QDir::Files | QDir::Hidden | QDir::System)) {
        if (stale(file) && QFile::remove(file.filePath()))
            ++removed;
    }
    for (const QFileInfo& scratch :
         listing.entryInfoList(folderPatterns, QDir::Dirs | QDir::NoDotAndDotDot)) {
        // removeRecursively removes links inside as links, never what they point to.
        if (stale(scratch) && QDir(scratch.filePath()).removeRecursively())
            ++removed;
    }
    return removed;
}

bool WriteFileAtomically(const QString& path, const QByteArray& data, int mode) {
    const QString folder = QFileInfo(path).absolutePath();
    // The temporary file lies beside the target because rename works only within one file system.
    QByteArray pattern = QFile::encodeName(folder + QStringLiteral("/.") + QFileInfo(path).fileName() +
                                           QStringLiteral(".XXXXXX"));
    const int descriptor = mkstemp(pattern.data());
    if (descriptor < 0)
        return false;
    qsizetype written = 0;
    bool ok = true;
    while (ok && written < data.size()) {
        // A write may take only part of the data, so each round goes on from written. An
        // interrupted one is repeated; a step of 0 counts as failure, so the loop cannot spin.
        const ssize_t step = write(descriptor, data.constData() + written, size_t(data.size() - written));
        if (step < 0 && errno == EINTR)
            continue;
        ok = step > 0;
        if (ok)
            written += step;
    }
    // mkstemp creates the file for its owner only, so the wanted mode is set before the rename
    // puts it under its final name.
    ok = ok && fchmod(descriptor, mode_t(mode)) == 0;
    // close stands first so that it runs after a failed write too; its own error may report a late
    // write failure and also prevents the rename.
    ok = (close(descriptor) == 0) && ok;
    if (ok && std::rename(pattern.constData(), QFile::encodeName(path).constData()) == 0)
        return true;
    unlink(pattern.constData());
    return false;
}

CRunFolder::~CRunFolder() {
    // This body runs before m_lock is destroyed, so the folder is removed while this run still
    // holds its lock.
    if (!m_path.isEmpty())
        QDir(m_path).removeRecursively();
}

bool CRunFolder::Create(QString* error) {
    QString ignored;
    QString& message = error ? *error : ignored;
    const QString temporaryFolder = PrivateTempFolder(&message);
    if (temporaryFolder.isEmpty())
        return false;
    RemoveAbandonedRunFolders(temporaryFolder);
    const QString folder = MakeUniqueTempFolder(temporaryFolder, QString::fromLatin1(kRunFolderPrefix));
    if (folder.isEmpty()) {
        message = QStringLiteral("Cannot create a folder in the temporary folder %1: %2")
                      .arg(temporaryFolder, SystemErrorText(errno));
        return false;
    }
    // On a file system that takes no locks no other run can take the lock either, so none ever takes the
    // folder for abandoned: it goes with its own run only.
    m_lock.Acquire(folder);
    m_path = folder + QLatin1Char('/');
    return true;
}

int RemoveAbandonedRunFolders(const QString& folder) {
    const QDateTime newest = QDateTime::currentDateTimeUtc().addSecs(-kRunFolderGraceSeconds);
    const QStringList pattern{QString::fromLatin1(kRunFolderPrefix) + QStringLiteral("??????")};
    int removed = 0;
    for (const QFileInfo& run : QDir(folder).entryInfoList(pattern, QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (run.isSymLink() || run.lastModified().toUTC() > newest)
            continue;
        CFolderLock lock;
        // removeRecursively removes links inside as links, never what they point to.
        if (lock.Acquire(run.filePath()) == LockResult::Acquired && QDir(run.filePath()).removeRecursively())
            ++removed;
    }
    return removed;
}
