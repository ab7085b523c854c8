#include "engine/card_store.h"

#include "core/safe_path.h"
#include "core/session.h"
#include "core/ui_strings.h"
#include "engine/task_link.h"
#include "install/folder_operations.h"
#include "platform/task_control.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <QFile>

#include <chrono>
#include <memory>
#include <sys/stat.h>

namespace {

// How often a task that waits for another run's card lock tries it again: a lock held by another process
// cannot be waited for together with a stop request.
constexpr std::chrono::milliseconds kCardLockPollInterval(200);

QString WithTrailingSeparator(const QString& path) {
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

QStringList ListFolder(const QString& folder, QDir::Filters kind) {
    return QDir(folder).entryList(kind | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
}

// The sub-folders of each folder listed while a CCardListingSnapshot lives, by their folded names, in the
// order the file system lists them.
using FolderIndex = QHash<QString, QStringList>;
// Null means that no snapshot lives on this thread. Each thread has its own pointer, so no lock is
// needed and a snapshot leaves the lookups of other threads alone.
thread_local std::unique_ptr<QHash<QString, FolderIndex>> t_listedFolders;

// Call this only while t_listedFolders is set. The result refers into the hash, where a later
// insertion may move it, so take what is needed before asking for another folder.
const FolderIndex& SnapshotOf(const QString& folder) {
    auto found = t_listedFolders->find(folder);
    if (found == t_listedFolders->end()) {
        FolderIndex index;
        for (const QString& entry : ListFolder(folder, QDir::Dirs))
            index[FoldedCardName(entry)].append(entry);
        found = t_listedFolders->insert(folder, index);
    }
    return *found;
}

// The entries of folder (dot-names too) that the card would take for name; an exact match comes first.
QStringList EntriesNamed(const QString& folder, const QString& name, QDir::Filters kind) {
    // The snapshot keeps folders only. A lookup that also accepts files, such as the one for a
    // marker, reads the disk even while a snapshot lives.
    const bool fromSnapshot = t_listedFolders && kind == QDir::Dirs;
    const QStringList entries =
        fromSnapshot ? SnapshotOf(folder).value(FoldedCardName(name)) : ListFolder(folder, kind);
    QStringList matches;
    for (const QString& entry : entries) {
        if (entry == name)
            matches.prepend(entry);
        else if (SameCardName(entry, name))
            matches.append(entry);
    }
    return matches;
}

QStringList VersionFolderNames(const QString& brandFolder) {
    QStringList names;
    // An empty path must end here: QDir takes it for the current folder, whose sub-folders would
    // then pass for versions of a brand that was not found.
    if (brandFolder.isEmpty())
        return names;
    const QStringList entries =
        QDir(brandFolder).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString& entry : entries) {
        if (!entry.startsWith(QLatin1Char('.')))
            names.append(entry);
    }
    return names;
}

} // namespace

QString FindCardEntry(const QString& folder, const QString& name) {
    const QStringList matches = EntriesNamed(folder, name, QDir::AllEntries);
    return matches.isEmpty() ? QString() : matches.first();
}

QString BrandFolder(const QString& cardRoot, const QString& brandPath) {
    if (cardRoot.isEmpty())
        return QString();
    const QString joined = JoinSafely(WithTrailingSeparator(cardRoot) + QStringLiteral("CarDB"), brandPath);
    // An empty join has to stay empty, since adding the separator would turn a refused brand path
    // into "/".
    return joined.isEmpty() ? QString() : WithTrailingSeparator(joined);
}

QString FindBrandFolderOnCard(const QString& cardRoot, const QString& brandPath) {
    // The text built here serves only as a test: a brand path that BrandFolder refuses never
    // reaches the walk below.
    const QString wanted = BrandFolder(cardRoot, brandPath);
    if (wanted.isEmpty() || !QFileInfo(cardRoot).isDir())
        return QString();
    // Either slash separates levels; splitting by characters spares a pattern compiled for every brand.
    QString levelPath = brandPath;
    levelPath.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QStringList levels = levelPath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // The listings leave out ".", so such a level would end the walk as not found. With it
    // removed, "A\.\B" is looked up as CarDB, A, B.
    levels.removeAll(QStringLiteral("."));
    levels.prepend(QStringLiteral("CarDB"));
    QString folder = WithTrailingSeparator(cardRoot);
    for (const QString& level : levels) {
        const QStringList matches = EntriesNamed(folder, level, QDir::Dirs);
        if (matches.isEmpty())
            return QString();
        // The name is added as the card spells it, not as it was asked for, so the path also opens
        // on a file system that tells letter case apart. Where several names match, only the first
        // is followed.
        folder += matches.first() + QLatin1Char('/');
    }
    return folder;
}

QStringList ScanLocalVersions(const QString& cardRoot, const QString& brandPath) {
    return VersionFolderNames(FindBrandFolderOnCard(cardRoot, brandPath));
}

bool IsInstalledOnCard(const CSession& session, const QString& brandPath, const QString& version) {
    const QString brandFolder = FindBrandFolderOnCard(session.cardRoot, brandPath);
    const QString marker = QStringLiteral("data.") + session.packageLang;
    for (const QString& name : VersionFolderNames(brandFolder)) {
        // Several folders may match the version in different letter case; one of them with the
        // marker is enough.
        if (SameCardName(name, version) &&
            !EntriesNamed(brandFolder + name, marker, QDir::AllEntries).isEmpty())
            return true;
    }
    return false;
}

bool IsLeftUnfinishedOnCard(const QString& cardRoot, const QString& brandPath, const QString& version) {
    const QString brandFolder = FindBrandFolderOnCard(cardRoot, brandPath);
    if (brandFolder.isEmpty())
        return false;
    // Stays false when no folder has the version's name, so a version that is absent does not
    // count as unfinished. A marker in one of the matching folders settles the answer as false for
    // all of them.
    bool found = false;
    // The version folders of that name, from the refresh's listing of the brand folder when one is kept.
    for (const QString& name : EntriesNamed(brandFolder, version, QDir::Dirs)) {
        if (name.startsWith(QLatin1Char('.')))
            continue;
        found = true;
        const QStringList entries = QDir(brandFolder + name).entryList(QDir::AllEntries | QDir::Hidden);
        for (const QString& entry : entries) {
            if (entry.startsWith(QLatin1String("data."), Qt::CaseInsensitive))
                return false;
        }
    }
    return found;
}

bool CardIsPresent(const QString& cardRoot) {
    return !cardRoot.isEmpty() && QFileInfo(cardRoot).isDir();
}

CCardIdentity IdentifyCard(const QString& cardRoot) {
    CCardIdentity identity;
    struct stat info {};
    if (cardRoot.isEmpty() || stat(QFile::encodeName(cardRoot).constData(), &info) != 0 ||
        !S_ISDIR(info.st_mode))
        return identity;
    identity.present = true;
    identity.device = uint64_t(info.st_dev);
    identity.root = uint64_t(info.st_ino);
    // FindCardEntry asks for all kinds of entries and so bypasses the snapshot; the identity
    // describes the card as it is now, even during a refresh.
    const QString cardDb = FindCardEntry(cardRoot, QStringLiteral("CarDB"));
    if (!cardDb.isEmpty() &&
        stat(QFile::encodeName(WithTrailingSeparator(cardRoot) + cardDb).constData(), &info) == 0) {
        identity.cardDb = uint64_t(info.st_ino);
        // Seconds and nanoseconds become one number: 2 s and 5 ns give 2000000005. Two changes
        // within the same second can thus still differ.
        identity.cardDbChanged = int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    }
    return identity;
}

bool IsMarkedVersionFolder(const QString& versionFolder) {
    // Only files are listed, so a folder named "data.en" does not mark the version here.
    const QStringList entries = ListFolder(versionFolder, QDir::Files);
    for (const QString& entry : entries) {
        if (entry.startsWith(QLatin1String("data."), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

const char* RoomShortageMessageKey(const QString& cardRoot) {
    return CardIsPresent(cardRoot) ? "sdspacetooless" : "sdpathnotvalid";
}

CCardListingSnapshot::CCardListingSnapshot() {
    // A nested snapshot leaves m_owner false, and its destructor then keeps the listings for the
    // outer one. The owner must therefore outlive the nested ones and end on the thread that
    // created it.
    if (t_listedFolders)
        return;
    t_listedFolders = std::make_unique<QHash<QString, FolderIndex>>();
    m_owner = true;
}

CCardListingSnapshot::~CCardListingSnapshot() {
    if (m_owner)
        t_listedFolders.reset();
}

bool CardHasRoom(const QString& cardRoot) {
    return FreeSpaceOnCard(cardRoot) >= kRoomToStartBytes;
}

bool TakeCardLock(CTaskLink& link, const QString& cardRoot, CFolderLock& lock) {
    CTaskControl& control = TaskControlOfThisThread();
    bool told = false;
    while (lock.Acquire(cardRoot) == LockResult::HeldElsewhere) {
        if (!told)
            link.Notice(LookupText("waitforcard"));
        told = true;
        if (!control.WaitFor(kCardLockPollInterval))
            return false;
    }
    return !control.StopRequested();
}
