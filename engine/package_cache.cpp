#include "engine/package_cache.h"

#include "core/settings.h"
#include "core/ui_strings.h"
#include "engine/download_meter.h"
#include "install/file_digest.h"
#include "install/file_operations.h"
#include "platform/named_mutex.h"
#include "platform/system_error.h"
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
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kPackageName = QStringLiteral("package");
const QString kPartName = QStringLiteral("package.part");
const QString kRecordName = QStringLiteral("entry.json");
// How often a run waiting for an entry another run is fetching looks again.
constexpr std::chrono::milliseconds kEntryLockPollInterval{200};
constexpr int kOwnerOnly = 0600;
// Far above any record the cache writes; a larger file is no record of ours.
constexpr qint64 kMaxRecordBytes = 64 * 1024;
constexpr qsizetype kMaxKeyLength = 8192;
// A package handed over by a copy goes through this much memory, whatever its size.
constexpr qint64 kCopyBlockBytes = 1024 * 1024;

// The query parameters through which the session reaches a download address: they say who asks, not which
// package, and must never be written to the disk.
bool CarriesTheSession(const QString& parameterName) {
    return QUrl::fromPercentEncoding(parameterName.toUtf8())
               .compare(QLatin1String("token"), Qt::CaseInsensitive) == 0;
}

// What entry.json holds: the key of the address the package was fetched from, what the server said of it,
// and when a run last used it (milliseconds since the epoch).
struct CEntryRecord {
    QString key;
    CFileValidators validators;
    qint64 lastUseMs = 0;
    QString digest; // of the whole package, in hex; empty while only a part is kept
};

// The digest of a file as entry.json keeps it; empty when the file cannot be read whole.
QString DigestText(const QString& path) {
    const CReadBack read = ReadFileDigest(path);
    return read.result.Succeeded() ? QString::number(read.digest, 16) : QString();
}

QString CacheHome() {
    const QString fromEnvironment = QString::fromLocal8Bit(qgetenv("XDG_CACHE_HOME"));
    // A relative XDG_CACHE_HOME is invalid and ignored, as the base directory rules say.
    if (fromEnvironment.startsWith(QLatin1Char('/')))
        return fromEnvironment;
    return QDir::homePath() + QStringLiteral("/.cache");
}

QString CacheFolderPath() {
    return CacheHome() + QStringLiteral("/zelka-update/packages");
}

// The entry folder's name: a digest of the key, and the package's file name in a form safe for any file
// system, for whoever looks inside.
QString EntryName(const QString& key) {
    const QString digest = QString::fromLatin1(
        QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex().left(32));
    QString fileName = QUrl(key).fileName().left(60);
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

// The size of the plain file at path; -1 when there is none (a link or a folder counts as none).
qint64 FileSize(const QString& path) {
    struct stat info {};
    if (lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return -1;
    return qint64(info.st_size);
}

// What stands at path: nothing, a plain file, or something the cache never puts in an entry.
enum class ItemKind { Missing, File, Foreign };

ItemKind KindAt(const QString& path) {
    struct stat info {};
    if (lstat(QFile::encodeName(path).constData(), &info) != 0)
        return errno == ENOENT ? ItemKind::Missing : ItemKind::Foreign;
    return S_ISREG(info.st_mode) ? ItemKind::File : ItemKind::Foreign;
}

// A text of the record that the cache could have written: one line of sensible length.
bool IsRecordText(const QString& text, qsizetype maxLength) {
    return text.size() <= maxLength && std::none_of(text.begin(), text.end(), [](QChar character) {
               return character.unicode() < 0x20 || character.unicode() == 0x7F;
           });
}

enum class RecordState { Missing, Read, Damaged };

RecordState ReadRecord(const QString& folder, CEntryRecord& record) {
    const int descriptor =
        open(QFile::encodeName(folder + kRecordName).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (descriptor < 0)
        return errno == ENOENT ? RecordState::Missing : RecordState::Damaged;
    // The descriptor is closed here, not by the file object: a close inside Qt is one that ThreadSanitizer
    // does not see, and the next file another thread opens under the same number would look like a race.
    QFile file;
    struct stat info {};
    if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxRecordBytes ||
        !file.open(descriptor, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
        close(descriptor);
        return RecordState::Damaged;
    }
    const QByteArray bytes = file.read(kMaxRecordBytes);
    file.close();
    close(descriptor);
    Json::Value document;
    if (!ParseJsonDocument(bytes, document) || !document.isObject())
        return RecordState::Damaged;
    bool sound = true;
    const auto text = [&](const char* name, qsizetype maxLength) {
        const Json::Value& value = document[name];
        const QString read = value.isString() ? QString::fromStdString(value.asString()) : QString();
        sound = sound && (value.isNull() || value.isString()) && IsRecordText(read, maxLength);
        return read;
    };
    const auto number = [&](const char* name, qint64 otherwise, qint64 least) {
        const Json::Value& value = document[name];
        if (value.isNull())
            return otherwise;
        sound = sound && value.isInt64() && value.asInt64() >= least;
        return value.isInt64() ? qint64(value.asInt64()) : otherwise;
    };
    record.key = text("key", kMaxKeyLength);
    record.validators.etag = text("etag", kMaxValidatorLength);
    record.validators.lastModified = text("lastModified", kMaxValidatorLength);
    record.validators.date = text("date", kMaxValidatorLength);
    record.validators.length = number("length", -1, -1);
    record.lastUseMs = number("lastUse", 0, 0);
    record.digest = text("digest", 16);
    return sound && !record.key.isEmpty() ? RecordState::Read : RecordState::Damaged;
}

bool WriteRecord(const QString& folder, const CEntryRecord& record) {
    Json::Value document(Json::objectValue);
    document["key"] = record.key.toStdString();
    document["etag"] = record.validators.etag.toStdString();
    document["lastModified"] = record.validators.lastModified.toStdString();
    document["date"] = record.validators.date.toStdString();
    document["length"] = Json::Int64(record.validators.length);
    document["lastUse"] = Json::Int64(record.lastUseMs);
    document["digest"] = record.digest.toStdString();
    Json::StreamWriterBuilder writer;
    // Written beside it and renamed over it: a link at its place is replaced, never followed.
    return WriteFileAtomically(folder + kRecordName,
                               QByteArray::fromStdString(Json::writeString(writer, document) + "\n"),
                               kOwnerOnly);
}

// Gives the caller its own name for the kept package: a second link to it where the file systems allow,
// else a copy. Either way the cache may drop its entry while the caller still reads its file. A copy that
// the caller's disk refuses says why in *writeError: the cache has room, the caller's folder may not.
bool HandOver(const QString& package, const QString& file, QString* writeError) {
    if (KindAt(package) != ItemKind::File)
        return false;
    QFile::remove(file);
    if (link(QFile::encodeName(package).constData(), QFile::encodeName(file).constData()) == 0)
        return true;
    QFile source(package);
    if (!source.open(QIODevice::ReadOnly))
        return false;
    const int copy = OpenFileForWriting(file);
    int error = copy < 0 ? errno : 0;
    while (error == 0 && !source.atEnd()) {
        const QByteArray block = source.read(kCopyBlockBytes);
        if (block.isEmpty())
            break;
        if (!WriteAll(copy, block.constData(), block.size()))
            error = errno;
    }
    if (copy >= 0 && close(copy) != 0 && error == 0)
        error = errno;
    const bool copied = error == 0 && source.atEnd() && source.error() == QFileDevice::NoError;
    if (error != 0 && writeError)
        *writeError = SystemErrorText(error);
    if (!copied)
        QFile::remove(file);
    return copied;
}

// Removes what lies in an entry folder, whose lock the caller holds, keeping the folder (and the lock).
// Links are removed, not followed.
bool EmptyEntry(const QString& folder) {
    bool emptied = true;
    for (const QFileInfo& item :
         QDir(folder).entryInfoList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)) {
        const bool removed = item.isDir() && !item.isSymLink() ? QDir(item.filePath()).removeRecursively()
                                                               : QFile::remove(item.filePath());
        emptied = removed && emptied;
    }
    return emptied;
}

// Removes an entry whose lock the caller holds.
bool RemoveEntry(const QString& folder) {
    return QDir(folder).removeRecursively();
}

// The notices of a package's way through the cache.
struct CCacheNotices {
    PackageNoticeFn notice;

    void Tell(const QString& text) const {
        if (notice)
            notice(text);
    }
    void CannotWrite(const QString& cause) const {
        Tell(LookupText("cachenotused").arg(QDir::toNativeSeparators(CacheFolderPath()), cause));
    }
    void Removed(const QString& item, const char* causeKey) const {
        Tell(LookupText("cacheentryremoved").arg(item, LookupText(causeKey)));
    }
};

enum class EntryLock { Taken, Stopped, Unusable };

// Takes the lock of the entry folder, made private first, waiting while another run fetches the same
// package (and ending the wait on a stop). A folder that another run removed while this one waited for it is
// made anew; a link or a file at its place is removed, never followed. *cause says why an Unusable entry
// cannot be used.
EntryLock LockEntry(const QString& folder, CFolderLock& lock, const CCacheNotices& notices, QString& cause) {
    CTaskControl& control = TaskControlOfThisThread();
    const QString place = folder.chopped(1);
    for (;;) {
        struct stat info {};
        if (lstat(QFile::encodeName(place).constData(), &info) == 0 && !S_ISDIR(info.st_mode)) {
            if (!QFile::remove(place)) {
                cause = SystemErrorText(errno);
                return EntryLock::Unusable;
            }
            notices.Removed(place, "cache_notfile");
        }
        if (!MakePrivateFolder(folder, &cause))
            return EntryLock::Unusable;
        const LockResult result = lock.Acquire(folder);
        if (result == LockResult::Failed) {
            cause = SystemErrorText(errno);
            return EntryLock::Unusable;
        }
        if (result == LockResult::Acquired) {
            if (QFileInfo::exists(folder))
                return EntryLock::Taken;
            lock.Release();
            continue;
        }
        if (!control.WaitFor(kEntryLockPollInterval))
            return EntryLock::Stopped;
    }
}

// Reads the record of an entry whose lock the caller holds, after making sure that the entry holds nothing
// the cache did not write there for this key: anything else is removed (and the user told), so that what
// stays is an entry that is empty or the cache's own. False when the entry could not be emptied.
bool ReadOwnEntry(const QString& folder, const QString& key, const CCacheNotices& notices,
                  CEntryRecord& record, QString& cause) {
    const char* damage = nullptr;
    QString item;
    for (const QString& name : {kPackageName, kPartName, kRecordName}) {
        if (KindAt(folder + name) == ItemKind::Foreign) {
            damage = "cache_notfile";
            item = folder + name;
            break;
        }
    }
    RecordState state = RecordState::Missing;
    if (!damage) {
        state = ReadRecord(folder, record);
        item = folder + kRecordName;
        if (state == RecordState::Damaged)
            damage = "cache_badrecord";
        else if (state == RecordState::Read && record.key != key)
            damage = "cache_foreign";
    }
    if (!damage && state == RecordState::Read)
        return true;
    record = CEntryRecord();
    // A package or part without its record is what a run killed before it wrote one left: nothing to check
    // it against, and nothing to tell.
    if (!EmptyEntry(folder)) {
        cause = SystemErrorText(errno);
        return false;
    }
    if (damage)
        notices.Removed(item, damage);
    return true;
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
// Entries of older versions of the program, which hold no key, have no last use and go first.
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
        if (ReadRecord(folder, record) != RecordState::Read)
            record.lastUseMs = 0;
        entries.append({folder, EntryBytes(folder), record.lastUseMs});
        total += entries.last().bytes;
    }
    std::sort(entries.begin(), entries.end(),
              [](const Sized& first, const Sized& second) { return first.lastUseMs < second.lastUseMs; });
    for (const Sized& entry : entries) {
        if (total <= limit)
            return;
        CFolderLock lock;
        if (lock.Acquire(entry.folder) == LockResult::Acquired && RemoveEntry(entry.folder))
            total -= entry.bytes;
    }
}

enum class RefreshEnd {
    Whole,      // the entry's package is the server's, whole
    Failed,     // the download failed; what arrived may stay for a later run to resume
    NotWritten, // the cache could not be written: the package must go the plain way
};

// The download of the package at url into the entry's part (resumed, or revalidated against the kept
// package), under the entry's lock. cause says why the cache could not be written.
RefreshEnd RefreshEntry(const QString& folder, const QString& key, const QString& url,
                        const DownloadProgressFn& progress, const CCacheNotices& notices,
                        CEntryRecord& record, QString& cause) {
    const QString package = folder + kPackageName;
    const QString part = folder + kPartName;
    if (!ReadOwnEntry(folder, key, notices, record, cause))
        return RefreshEnd::NotWritten;
    const bool known = record.validators.CanBeChecked();
    const qint64 length = record.validators.length;
    const qint64 partBytes = FileSize(part);
    KeptFile kept = KeptFile::Nothing;
    // The package must still be what arrived: a file changed on the disk since (through a link handed over,
    // say) is downloaded anew.
    if (known && length >= 0 && FileSize(package) == length && !record.digest.isEmpty() &&
        DigestText(package) == record.digest)
        kept = KeptFile::WholeElsewhere;
    else if (!record.validators.RangeValidator().isEmpty() && partBytes > 0 && partBytes < length)
        kept = KeptFile::Part;
    // A package or part that does not match what the server said of it is never used.
    if (kept != KeptFile::WholeElsewhere)
        QFile::remove(package);
    if (kept != KeptFile::Part)
        QFile::remove(part);
    record.key = key;
    // Written before the body arrives, so that a run killed half-way leaves a part the next run can resume.
    QString recordError;
    const auto started = [&](const CFileValidators& validators, qint64 keptBytes) {
        if (keptBytes == 0)
            QFile::remove(package);
        record.validators = validators;
        record.digest.clear();
        record.lastUseMs = QDateTime::currentMSecsSinceEpoch();
        if (!WriteRecord(folder, record)) {
            recordError = SystemErrorText(errno);
            return false;
        }
        if (keptBytes > 0)
            notices.Tell(LookupText("downloadresumed").arg(ByteCountText(keptBytes)));
        return true;
    };
    const CKeptDownload download = DownloadKeptFile(url, part, kept, record.validators, progress, started);
    record.validators = download.validators;
    switch (download.end) {
    case KeptDownloadEnd::Unchanged:
        QFile::remove(part);
        if (progress)
            progress(length, length);
        return RefreshEnd::Whole;
    case KeptDownloadEnd::Fetched:
        record.digest = DigestText(part);
        if (record.digest.isEmpty())
            return RefreshEnd::Failed;
        if (!RenameFileOnDisk(part, package)) {
            cause = SystemErrorText(errno);
            return RefreshEnd::NotWritten;
        }
        return RefreshEnd::Whole;
    case KeptDownloadEnd::WriteFailed:
        cause = recordError.isEmpty() ? download.writeError : recordError;
        return RefreshEnd::NotWritten;
    case KeptDownloadEnd::Failed:
        break;
    }
    return RefreshEnd::Failed;
}

} // namespace

QString PackageCacheFolder(QString* error) {
    const QString folder = CacheFolderPath();
    // The folders below the cache home are the cache's own: a link there would send its files elsewhere.
    if (QFileInfo(QFileInfo(folder).path()).isSymLink() || QFileInfo(folder).isSymLink()) {
        if (error)
            *error = SystemErrorText(ELOOP);
        return QString();
    }
    return MakePrivateFolder(folder, error) ? folder + QLatin1Char('/') : QString();
}

QString PackageCacheKey(const QString& url) {
    const QUrl address(EncodeAddressText(url));
    const QString scheme = address.scheme().toLower();
    if (!address.isValid() || address.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return QString();
    QStringList parameters;
    for (const QString& parameter :
         address.query(QUrl::FullyEncoded).split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        if (!CarriesTheSession(parameter.section(QLatin1Char('='), 0, 0)))
            parameters.append(parameter);
    }
    const int port = address.port(scheme == QLatin1String("https") ? 443 : 80);
    QString key = scheme + QStringLiteral("://") + address.host(QUrl::FullyEncoded) + QLatin1Char(':') +
                  QString::number(port) + address.path(QUrl::FullyEncoded);
    if (!parameters.isEmpty())
        key += QLatin1Char('?') + parameters.join(QLatin1Char('&'));
    return key.size() <= kMaxKeyLength ? key : QString();
}

bool FetchPackage(const QString& url, const QString& file, const DownloadProgressFn& progress,
                  const PackageNoticeFn& notice, QString* writeError) {
    QFile::remove(file);
    const QString key = PackageCacheKey(url);
    if (!PackageCacheSetting() || key.isEmpty())
        return DownloadToFile(url, file, progress, writeError, SharedCache::MayAnswer);
    const CCacheNotices notices{notice};
    QString cause;
    const QString root = PackageCacheFolder(&cause);
    if (root.isEmpty()) {
        notices.CannotWrite(cause);
        return DownloadToFile(url, file, progress, writeError, SharedCache::MayAnswer);
    }
    const QString folder = root + EntryName(key) + QLatin1Char('/');
    CFolderLock lock;
    const EntryLock locked = LockEntry(folder, lock, notices, cause);
    if (locked == EntryLock::Stopped)
        return false;
    if (locked == EntryLock::Unusable) {
        notices.CannotWrite(cause);
        return DownloadToFile(url, file, progress, writeError, SharedCache::MayAnswer);
    }
    CEntryRecord record;
    RefreshEnd end = RefreshEntry(folder, key, url, progress, notices, record, cause);
    const QString package = folder + kPackageName;
    bool handedOver = false;
    if (end == RefreshEnd::Whole && record.validators.CanBeChecked()) {
        record.lastUseMs = QDateTime::currentMSecsSinceEpoch();
        if (WriteRecord(folder, record))
            handedOver = HandOver(package, file, writeError);
        else {
            cause = SystemErrorText(errno);
            end = RefreshEnd::NotWritten;
        }
    } else if (end == RefreshEnd::Whole) {
        // The server said nothing to check a kept copy against: the package is used once and not kept.
        handedOver = HandOver(package, file, writeError);
        RemoveEntry(folder);
    } else if (end == RefreshEnd::NotWritten || record.validators.RangeValidator().isEmpty() ||
               FileSize(folder + kPartName) <= 0) {
        // Nothing that a later download could resume, or the room it takes is better given back.
        RemoveEntry(folder);
    }
    lock.Release();
    if (end == RefreshEnd::NotWritten) {
        notices.CannotWrite(cause);
        return DownloadToFile(url, file, progress, writeError, SharedCache::MayAnswer);
    }
    if (end == RefreshEnd::Whole)
        KeepWithinLimit(root, PackageCacheLimitSetting());
    if (!handedOver)
        QFile::remove(file);
    return handedOver;
}

void ForgetPackage(const QString& url) {
    const QString root = PackageCacheFolder();
    const QString key = PackageCacheKey(url);
    if (root.isEmpty() || key.isEmpty())
        return;
    const QString folder = root + EntryName(key) + QLatin1Char('/');
    if (KindAt(folder.chopped(1)) == ItemKind::Missing)
        return;
    CFolderLock lock;
    QString cause;
    if (LockEntry(folder, lock, CCacheNotices(), cause) == EntryLock::Taken)
        RemoveEntry(folder);
}

QList<CPackageCacheEntry> PackageCacheEntries() {
    QList<CPackageCacheEntry> entries;
    const QString root = PackageCacheFolder();
    if (root.isEmpty())
        return entries;
    for (const QString& folder : EntryFolders(root)) {
        CEntryRecord record;
        if (ReadRecord(folder, record) != RecordState::Read)
            continue;
        CPackageCacheEntry entry;
        entry.url = record.key;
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
        cleared = lock.Acquire(folder) == LockResult::Acquired && RemoveEntry(folder) && cleared;
    }
    return cleared;
}
