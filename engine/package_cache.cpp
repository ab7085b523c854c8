#include "engine/package_cache.h"

#include "core/settings.h"
#include "install/file_digest.h"
#include "install/file_operations.h"
#include "platform/named_mutex.h"
#include "platform/task_control.h"
#include "platform/temp_folder.h"
#include "server/json_answer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <json/writer.h>

#include <algorithm>
#include <chrono>
#include <unistd.h>

namespace {

const QString kPackageName = QStringLiteral("package");
const QString kPartName = QStringLiteral("package.part");
const QString kRecordName = QStringLiteral("entry.json");
// How often a run waiting for an entry another run is fetching looks again.
constexpr std::chrono::milliseconds kEntryLockPollInterval{200};
constexpr int kOwnerOnly = 0600;

// What entry.json holds: the address the package was last fetched from (without its query), what the server
// said of it, and when a run last used it (milliseconds since the epoch).
struct CEntryRecord {
    QString url;
    CFileValidators validators;
    qint64 lastUseMs = 0;
    QString digest; // of the whole package, in hex; empty while only a part is kept
};

// The digest of a file as entry.json keeps it; empty when the file cannot be read whole.
QString DigestText(const QString& path) {
    const CReadBack read = ReadFileDigest(path);
    return read.read ? QString::number(read.digest, 16) : QString();
}

QString CacheHome() {
    const QString fromEnvironment = QString::fromLocal8Bit(qgetenv("XDG_CACHE_HOME"));
    // A relative XDG_CACHE_HOME is invalid and ignored, as the base directory rules say.
    if (fromEnvironment.startsWith(QLatin1Char('/')))
        return fromEnvironment;
    return QDir::homePath() + QStringLiteral("/.cache");
}

// The entry folder's name: a digest of the address's host and path (the query carries the session, not the
// package), and the package's file name in a form safe for any file system, for whoever looks inside.
QString EntryName(const QString& url) {
    const QUrl address(url);
    const QByteArray key = (address.host() + address.path(QUrl::FullyEncoded)).toUtf8();
    const QString digest =
        QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(32));
    QString fileName = address.fileName().left(60);
    for (QChar& character : fileName) {
        const bool safe = (character >= QLatin1Char('a') && character <= QLatin1Char('z')) ||
                          (character >= QLatin1Char('A') && character <= QLatin1Char('Z')) ||
                          (character >= QLatin1Char('0') && character <= QLatin1Char('9')) ||
                          character == QLatin1Char('.') || character == QLatin1Char('_') ||
                          character == QLatin1Char('-');
        if (!safe)
            character = QLatin1Char('_');
    }
    return fileName.isEmpty() ? digest : digest + QLatin1Char('-') + fileName;
}

bool ReadRecord(const QString& folder, CEntryRecord& record) {
    QFile file(folder + kRecordName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    Json::Value document;
    // A damaged record counts as none: the entry is fetched anew.
    if (!ParseJsonDocument(file.read(64 * 1024), document) || !document.isObject())
        return false;
    const auto text = [&document](const char* name) {
        const Json::Value& value = document[name];
        return value.isString() ? QString::fromStdString(value.asString()) : QString();
    };
    const auto number = [&document](const char* name, qint64 otherwise) {
        const Json::Value& value = document[name];
        return value.isInt64() ? qint64(value.asInt64()) : otherwise;
    };
    record.url = text("url");
    record.validators.etag = text("etag");
    record.validators.lastModified = text("lastModified");
    record.validators.length = number("length", -1);
    record.lastUseMs = number("lastUse", 0);
    record.digest = text("digest");
    return !record.url.isEmpty();
}

bool WriteRecord(const QString& folder, const CEntryRecord& record) {
    Json::Value document(Json::objectValue);
    document["url"] = record.url.toStdString();
    document["etag"] = record.validators.etag.toStdString();
    document["lastModified"] = record.validators.lastModified.toStdString();
    document["length"] = Json::Int64(record.validators.length);
    document["lastUse"] = Json::Int64(record.lastUseMs);
    document["digest"] = record.digest.toStdString();
    Json::StreamWriterBuilder writer;
    return WriteFileAtomically(folder + kRecordName,
                               QByteArray::fromStdString(Json::writeString(writer, document) + "\n"),
                               kOwnerOnly);
}

qint64 FileSize(const QString& path) {
    const QFileInfo info(path);
    return info.exists() ? info.size() : -1;
}

// Gives the caller its own name for the kept package: a second link to it where the file systems allow,
// else a copy. Either way the cache may drop its entry while the caller still reads its file.
bool HandOver(const QString& package, const QString& file) {
    QFile::remove(file);
    if (link(QFile::encodeName(package).constData(), QFile::encodeName(file).constData()) == 0)
        return true;
    return QFile::copy(package, file);
}

enum class EntryLock { Taken, Stopped, Unusable };

// Takes the lock of the entry folder, made private first, waiting while another run fetches the same
// package (and ending the wait on a stop). A folder that another run removed while this one waited for it is
// made anew.
EntryLock LockEntry(const QString& folder, CFolderLock& lock) {
    CTaskControl& control = TaskControlOfThisThread();
    for (;;) {
        if (!MakePrivateFolder(folder))
            return EntryLock::Unusable;
        const CFolderLock::Result result = lock.Acquire(folder);
        if (result == CFolderLock::Result::Failed)
            return EntryLock::Unusable;
        if (result == CFolderLock::Result::Acquired) {
            if (QFileInfo::exists(folder))
                return EntryLock::Taken;
            lock.Release();
            continue;
        }
        if (!control.WaitFor(kEntryLockPollInterval))
            return EntryLock::Stopped;
    }
}

// Removes an entry whose lock the caller holds.
bool RemoveEntry(const QString& folder) {
    return QDir(folder).removeRecursively();
}

QStringList EntryFolders(const QString& root) {
    QStringList folders;
    for (const QFileInfo& entry :
         QDir(root).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        if (!entry.isSymLink())
            folders.append(entry.filePath() + QLatin1Char('/'));
    }
    return folders;
}

// The bytes an entry takes on disk: its package and its part.
qint64 EntryBytes(const QString& folder) {
    return std::max<qint64>(FileSize(folder + kPackageName), 0) +
           std::max<qint64>(FileSize(folder + kPartName), 0);
}

// Removes the least recently used entries that no run is using until the cache holds at most limit bytes.
void KeepWithinLimit(const QString& root, qint64 limit) {
    struct Sized {
        QString folder;
        qint64 bytes = 0;
        qint64 lastUseMs = 0;
    };
    QList<Sized> entries;
    qint64 total = 0;
    for (const QString& folder : EntryFolders(root)) {
        CEntryRecord record;
        ReadRecord(folder, record);
        entries.append({folder, EntryBytes(folder), record.lastUseMs});
        total += entries.last().bytes;
    }
    std::sort(entries.begin(), entries.end(),
              [](const Sized& first, const Sized& second) { return first.lastUseMs < second.lastUseMs; });
    for (const Sized& entry : entries) {
        if (total <= limit)
            return;
        CFolderLock lock;
        if (lock.Acquire(entry.folder) == CFolderLock::Result::Acquired && RemoveEntry(entry.folder))
            total -= entry.bytes;
    }
}

// The download of the package at url into the entry's part (resumed, or revalidated against the kept
// package), under the entry's lock. True when the entry's package is the server's, whole.
bool RefreshEntry(const QString& folder, const QString& url, const DownloadProgressFn& progress,
                  const ResumedFn& resumed, CEntryRecord& record) {
    const QString package = folder + kPackageName;
    const QString part = folder + kPartName;
    const bool known = ReadRecord(folder, record) && record.validators.CanBeChecked();
    const qint64 length = record.validators.length;
    const qint64 partBytes = FileSize(part);
    KeptFile kept = KeptFile::Nothing;
    // The package must still be what arrived: a file changed on the disk since (through a link handed over,
    // say) is downloaded anew.
    if (known && length >= 0 && FileSize(package) == length && !record.digest.isEmpty() &&
        DigestText(package) == record.digest)
        kept = KeptFile::WholeElsewhere;
    else if (known && partBytes > 0 && (length < 0 || partBytes < length))
        kept = KeptFile::Part;
    // A package or part that does not match what the server said of it is never used.
    if (kept != KeptFile::WholeElsewhere)
        QFile::remove(package);
    if (kept != KeptFile::Part)
        QFile::remove(part);
    {
        QFile created(part);
        if (!created.open(QIODevice::WriteOnly | QIODevice::Append) ||
            !created.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            return false;
    }
    // The query may carry the session's token, which is no one's business once the download is over.
    record.url = url.left(url.indexOf(QLatin1Char('?')));
    // Written before the body arrives, so that a run killed half-way leaves a part the next run can resume.
    const auto started = [&](const CFileValidators& validators, qint64 keptBytes) {
        if (keptBytes == 0)
            QFile::remove(package);
        record.validators = validators;
        record.digest.clear();
        record.lastUseMs = QDateTime::currentMSecsSinceEpoch();
        WriteRecord(folder, record);
        if (keptBytes > 0 && resumed)
            resumed(keptBytes);
    };
    const CKeptDownload download = DownloadKeptFile(url, part, kept, record.validators, progress, started);
    record.validators = download.validators;
    switch (download.end) {
    case KeptDownloadEnd::Unchanged:
        QFile::remove(part);
        if (progress)
            progress(length, length);
        return true;
    case KeptDownloadEnd::Fetched:
        record.digest = DigestText(part);
        return !record.digest.isEmpty() && RenameFileOnDisk(part, package);
    case KeptDownloadEnd::Failed:
        break;
    }
    return false;
}

} // namespace

QString PackageCacheFolder(QString* error) {
    const QString folder = CacheHome() + QStringLiteral("/zelka-update/packages");
    return MakePrivateFolder(folder, error) ? folder + QLatin1Char('/') : QString();
}

bool FetchPackage(const QString& url, const QString& file, const DownloadProgressFn& progress,
                  const ResumedFn& resumed) {
    QFile::remove(file);
    const QString root = PackageCacheSetting() ? PackageCacheFolder() : QString();
    if (root.isEmpty() || url.isEmpty())
        return DownloadToFile(url, file, progress);
    const QString folder = root + EntryName(url) + QLatin1Char('/');
    CFolderLock lock;
    const EntryLock locked = LockEntry(folder, lock);
    if (locked == EntryLock::Stopped)
        return false;
    if (locked == EntryLock::Unusable)
        return DownloadToFile(url, file, progress);
    CEntryRecord record;
    const bool fetched = RefreshEntry(folder, url, progress, resumed, record);
    const QString package = folder + kPackageName;
    bool handedOver = false;
    if (fetched && record.validators.CanBeChecked()) {
        record.lastUseMs = QDateTime::currentMSecsSinceEpoch();
        handedOver = WriteRecord(folder, record) && HandOver(package, file);
    } else if (fetched) {
        // The server said nothing to check a kept copy against: the package is used once and not kept.
        handedOver = HandOver(package, file);
        RemoveEntry(folder);
    } else if (!record.validators.CanBeChecked() || FileSize(folder + kPartName) <= 0) {
        // Nothing that a later download could resume.
        RemoveEntry(folder);
    }
    lock.Release();
    if (fetched)
        KeepWithinLimit(root, PackageCacheLimitSetting());
    if (!handedOver)
        QFile::remove(file);
    return handedOver;
}

void ForgetPackage(const QString& url) {
    const QString root = PackageCacheFolder();
    if (root.isEmpty() || url.isEmpty())
        return;
    const QString folder = root + EntryName(url) + QLatin1Char('/');
    if (!QFileInfo::exists(folder))
        return;
    CFolderLock lock;
    if (LockEntry(folder, lock) == EntryLock::Taken)
        RemoveEntry(folder);
}

QList<CPackageCacheEntry> PackageCacheEntries() {
    QList<CPackageCacheEntry> entries;
    const QString root = PackageCacheFolder();
    if (root.isEmpty())
        return entries;
    for (const QString& folder : EntryFolders(root)) {
        CEntryRecord record;
        if (!ReadRecord(folder, record))
            continue;
        CPackageCacheEntry entry;
        entry.url = record.url;
        entry.whole = FileSize(folder + kPackageName) >= 0;
        entry.bytes = std::max<qint64>(FileSize(folder + (entry.whole ? kPackageName : kPartName)), 0);
        entry.lastUse = QDateTime::fromMSecsSinceEpoch(record.lastUseMs);
        entries.append(entry);
    }
    std::sort(entries.begin(), entries.end(),
              [](const CPackageCacheEntry& first, const CPackageCacheEntry& second) {
                  return first.lastUse > second.lastUse;
              });
    return entries;
}

bool ClearPackageCache() {
    const QString root = PackageCacheFolder();
    if (root.isEmpty())
        return false;
    bool cleared = true;
    for (const QString& folder : EntryFolders(root)) {
        CFolderLock lock;
        cleared = lock.Acquire(folder) == CFolderLock::Result::Acquired && RemoveEntry(folder) && cleared;
    }
    return cleared;
}
