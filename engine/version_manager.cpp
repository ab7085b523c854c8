#include "engine/version_manager.h"

#include "core/safe_path.h"
#include "core/session.h"
#include "core/ui_strings.h"
#include "engine/activity_log.h"
#include "engine/card_manifest.h"
#include "engine/card_store.h"
#include "engine/task_link.h"
#include "install/file_operations.h"
#include "platform/named_mutex.h"
#include "platform/path_text.h"
#include "platform/task_control.h"
#include "server/catalogue_calls.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <json/value.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Progress of a scan while the brands are read: from 18 towards 98.
constexpr int kBrandsFirstPercent = 18;
constexpr int kBrandsPercentSpan = 80;

bool LinkStatus(const QString& path, struct stat* info) {
    return lstat(QFile::encodeName(path).constData(), info) == 0;
}

bool IsRealFolder(const QString& path) {
    struct stat info {};
    return LinkStatus(path, &info) && S_ISDIR(info.st_mode);
}

// Deletes what lies below folder; false when anything could not be deleted or listed.
bool DeleteBelow(const QString& folder) {
    DIR* listing = opendir(QFile::encodeName(folder).constData());
    if (!listing)
        return false;
    bool everythingDeleted = true;
    while (const dirent* entry = readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        const QString name = QFile::decodeName(entry->d_name);
        const QString path = folder + QLatin1Char('/') + name;
        struct stat info {};
        if (!LinkStatus(path, &info)) {
            everythingDeleted = false;
            continue;
        }
        // A link is never followed: it could lead anywhere outside the card.
        if (S_ISDIR(info.st_mode) && !name.startsWith(QLatin1Char('.')))
            everythingDeleted = DeleteFolderTree(path) && everythingDeleted;
        else if (S_ISREG(info.st_mode))
            everythingDeleted = RemoveFile(path) && everythingDeleted;
    }
    closedir(listing);
    return everythingDeleted;
}

// Removes the marker files ("data." and a language code) of a version folder; false when one stays.
bool DeleteMarkerFiles(const QString& versionFolder) {
    bool everyMarkerDeleted = true;
    const QStringList entries = QDir(versionFolder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : entries) {
        struct stat info {};
        const QString path = versionFolder + QLatin1Char('/') + name;
        if (name.startsWith(QLatin1String("data."), Qt::CaseInsensitive) && LinkStatus(path, &info) &&
            S_ISREG(info.st_mode))
            everyMarkerDeleted = RemoveFile(path) && everyMarkerDeleted;
    }
    return everyMarkerDeleted;
}

// Whether the brand keeps an installed version on the card once version is gone. What the card holds is read
// now, under the card's lock: the list the user chose from may be older than another run's deletion, or show
// a version that an update was still copying (and may yet take back).
bool KeepsAnotherVersion(const QString& cardRoot, const CBrand& brand, const QString& version) {
    const QString brandFolder = FindBrandFolderOnCard(cardRoot, brand.m_path);
    for (const QString& other : ScanLocalVersions(cardRoot, brand.m_path)) {
        if (!SameCardName(other, version) && IsMarkedVersionFolder(brandFolder + other))
            return true;
    }
    return false;
}

// The ending of a scan whose list did not arrive: the page shows an empty grid and returns to idle.
void EndScanWithoutList(CTaskLink& link, const CCallResult& listed) {
    link.RebuildGrid();
    if (listed.kind == CCallResult::Kind::NoAnswer) {
        link.StatusText(QStringLiteral("Content error:2"));
        link.Idle();
    } else {
        link.StatusText(LookupText(listed.messageKey));
        link.Idle();
        link.TaskEnded();
    }
    link.Progress(100);
}

} // namespace

void ScanOlderVersions(CTaskLink& link, const CSession& session, const QString& languageId) {
    link.Busy();
    link.Progress(0);
    link.StatusText(LookupText("seachinglocalversion"));
    link.Progress(5);
    Json::Value entries;
    const CCallResult listed = ListCatalogue(session, languageId, entries);
    if (!listed.Succeeded()) {
        EndScanWithoutList(link, listed);
        return;
    }
    const int count = int(entries.size());
    link.Progress(kBrandsFirstPercent);
    int added = 0;
    const CCardListingSnapshot cardListing;
    for (int i = 0; i < count; ++i) {
        CBrand brand;
        if (!CBrand::FromEntry(entries[Json::ArrayIndex(i)], session, brand) ||
            brand.m_localVersions.size() <= 1)
            continue;
        // Only what the listing tells: reading every version back would make the scan take as long as
        // copying the card.
        for (const CPackageVersion& local : std::as_const(brand.m_localVersions)) {
            const CCardVersion version{brand.m_name, brand.m_path, local.m_version};
            if (CheckCardVersion(session.cardRoot, version, VersionCheckDepth::Sizes).Damaged())
                brand.m_damagedVersions << local.m_version;
        }
        link.AddBrand(brand);
        link.StatusText(LookupText("processing") + QLatin1Char(':') + brand.m_name);
        link.Progress(i * kBrandsPercentSpan / count + kBrandsFirstPercent);
        ++added;
    }
    link.RebuildGrid();
    link.StatusText(LookupText("beready"));
    link.Progress(100);
    link.Idle();
    if (added == 0)
        link.FinalMessage(LookupText("notfindolder"));
}

void DeleteSelectedVersions(CTaskLink& link, const CSession& session, QVector<CBrand> brands,
                            CTaskRows& rows) {
    const int count = int(brands.size());
    CFolderLock cardLock;
    const bool cardIsOurs = TakeCardLock(link, session.cardRoot, cardLock);
    const CTaskControl& control = TaskControlOfThisThread();
    // Every selected brand has its row in the log, those a stop left undone too.
    CActivity activity{QStringLiteral("delete"), QStringLiteral("completed"), LookupText("delcomplete"), {}};
    QVector<qsizetype> logRows(count, -1);
    for (int i = 0; i < count; ++i) {
        if (brands.at(i).m_selected != 0) {
            logRows[i] = activity.rows.size();
            activity.rows.append(
                {brands.at(i).m_name, brands.at(i).m_path, QString(), QStringLiteral("notdone"), QString()});
        }
    }
    for (int i = 0; cardIsOurs && i < count && !control.StopRequested(); ++i) {
        const CBrand& brand = brands.at(i);
        if (brand.m_selected == 0)
            continue;
        const int row = i + 1;
        link.RowStatus(row, kRowDeleting);
        const QString version = rows.Read(row).versionLabel;
        CActivityRow& logged = activity.rows[logRows[i]];
        bool deleted = false;
        if (KeepsAnotherVersion(session.cardRoot, brand, version)) {
            deleted = DeleteVersionFolder(session.cardRoot, brand, version);
        } else {
            logged.cause = LookupText("keeplastversion").arg(brand.m_name, version);
            link.Problem(logged.cause);
        }
        logged.version = version;
        logged.outcome = deleted ? QStringLiteral("deleted") : QStringLiteral("deletefailed");
        if (!deleted)
            activity.outcome = QStringLiteral("rowsfailed");
        link.RowStatus(row, deleted ? kRowDeleted : kRowDeleteFailed);
        // The index of the brand just handled: the page shows the first one as 0 %, and reaches 100 % only
        // with the count that closes the task.
        link.ItemsDone(i);
    }
    const bool everyRowDone =
        std::none_of(activity.rows.cbegin(), activity.rows.cend(),
                     [](const CActivityRow& row) { return row.outcome == QLatin1String("notdone"); });
    if (!everyRowDone)
        activity.outcome = QStringLiteral("stopped");
    AppendActivity(session, activity);
    // The card is let go before the end is told: a page may offer to hand the card back then, and the lock
    // holds the card's root folder open.
    cardLock.Release();
    link.StatusText(LookupText("delcomplete"));
    link.ItemsDone(count);
    link.TaskEnded();
    link.Idle();
}

bool DeleteVersionFolder(const QString& cardRoot, const CBrand& brand, const QString& version) {
    if (brand.m_path.isEmpty() || brand.m_name.isEmpty() || BrandFolder(cardRoot, brand.m_path).isEmpty() ||
        !IsSafeSingleName(version))
        return false;
    const QString brandFolder = FindBrandFolderOnCard(cardRoot, brand.m_path);
    if (brandFolder.isEmpty())
        return true;
    const QString onCard = FindCardEntry(brandFolder, version);
    const QString versionFolder = JoinSafely(brandFolder, onCard.isEmpty() ? version : onCard);
    // The markers go first: a deletion cut short must never leave a version that counts as installed.
    if (IsRealFolder(versionFolder) && !DeleteMarkerFiles(versionFolder))
        return false;
    // Without its markers the version is gone from the card: a manifest left would report it damaged.
    if (!RemoveVersionManifest(cardRoot, brand.m_path, onCard.isEmpty() ? version : onCard))
        return false;
    return DeleteFolderTree(versionFolder);
}

bool DeleteFolderTree(const QString& path) {
    if (path.isEmpty())
        return true;
    const QString folder = WithoutTrailingSeparators(path);
    if (!IsRealFolder(folder))
        return !QFileInfo(folder).isDir();
    const bool everythingDeleted = DeleteBelow(folder);
    // What is left alone (a folder whose name begins with '.', a link) keeps the folder, which does not make
    // the deletion fail: every file of the version went, its markers first.
    rmdir(QFile::encodeName(folder).constData());
    return everythingDeleted;
}
