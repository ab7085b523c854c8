#pragma once

#include "core/card_name.h"
#include "platform/named_mutex.h"

#include <QString>
#include <QStringList>

#include <cstdint>

class CTaskLink;
struct CSession;

// The SD card as the tool sees it, below a card root (a session's cardRoot):
//
//   CarDB/<brand path>/<version>/data.<language code>   one folder per installed brand version, with the
//                                                       marker of the package language it was installed for
//   sys/<language code>/config.xml                      the scanner's menu configuration
//   update.log and the files of the common packages
//
// Every lookup here matches names as the card does (core/card_name.h).

// An update starts only with at least 512 MiB free on the card.
inline constexpr uint64_t kRoomToStartBytes = 536870912;

// The name under which folder holds an entry (file or folder) that the card takes for name: the exact name
// when it is there, else one that differs only in letter case; empty when there is none.
QString FindCardEntry(const QString& folder, const QString& name);

// The text of a brand's folder: the card root, "CarDB/" and the brand path ('\' counts as a separator),
// ending with '/'. Empty when no card root is given or the brand path is not a safe relative name (empty,
// absolute, or with a ".." component), since that folder would not lie below "CarDB".
QString BrandFolder(const QString& cardRoot, const QString& brandPath);

// The brand's folder as it exists on the card, each level found without regard to letter case; empty when
// it does not exist. Ends with '/'.
QString FindBrandFolderOnCard(const QString& cardRoot, const QString& brandPath);

// The names of the brand's version folders, in the order the file system lists them. Names beginning with
// '.' are left out; a missing brand folder gives an empty list. No marker file is demanded.
QStringList ScanLocalVersions(const QString& cardRoot, const QString& brandPath);

// While one lives, the folder listings that brand lookups make on this thread are read from the card once
// each and kept. A catalogue refresh or a version scan looks up every brand of the catalogue; listing "CarDB"
// anew for each of them made the work grow with the catalogue's brands times the card's. The lookups see each
// folder as it was when first listed, which is all one refresh shows anyway. Nested ones share the first.
class CCardListingSnapshot {
public:
    CCardListingSnapshot();
    ~CCardListingSnapshot();
    CCardListingSnapshot(const CCardListingSnapshot&) = delete;
    CCardListingSnapshot& operator=(const CCardListingSnapshot&) = delete;

private:
    bool m_owner = false;
};

// Whether the session's card holds the version folder of the brand with the marker "data." + the session's
// package language in it.
bool IsInstalledOnCard(const CSession& session, const QString& brandPath, const QString& version);

// Whether the card holds the brand's version folder but no marker file ("data." and a language code) in it:
// what a copy of the version that was cut short leaves behind, since the markers are copied last.
bool IsLeftUnfinishedOnCard(const QString& cardRoot, const QString& brandPath, const QString& version);

// Whether the card root is still an existing folder: a card taken out during an update is not, and nothing
// may then be written where it was (on a mount point that would be the computer's own disk).
bool CardIsPresent(const QString& cardRoot);

// Which card a card root stands for: its volume (the device and the root folder's inode) and its "CarDB"
// folder (inode and last change; all zero when there is none). A card taken out and another one put in at the
// same place differs in one of them, though its root path is the same.
struct CCardIdentity {
    bool present = false;
    uint64_t device = 0;
    uint64_t root = 0;
    uint64_t cardDb = 0;
    int64_t cardDbChanged = 0; // nanoseconds

    bool operator==(const CCardIdentity&) const = default;
};

// The identity of the card at cardRoot as it is now; not present when there is no folder there.
CCardIdentity IdentifyCard(const QString& cardRoot);

// Whether the version folder below the brand's folder on the card holds a marker file ("data." and any
// language code): a version that was installed whole, as opposed to the leftover of a copy cut short.
bool IsMarkedVersionFolder(const QString& versionFolder);

// The message key for a card that lacks room to go on: "sdspacetooless", or "sdpathnotvalid" when the card
// is not there at all (no amount of deleting makes room on a card that was taken out).
const char* RoomShortageMessageKey(const QString& cardRoot);

// Whether the card has room to start an update (kRoomToStartBytes or more free for the caller, as
// FreeSpaceOnCard tells it). A failed query counts as no room.
bool CardHasRoom(const QString& cardRoot);

// The name of the staging folder inside the folder of an update run: packages and fetched files are
// assembled there, in the card's layout, before they are copied onto the card. Each run has its own
// (CRunFolder), so that two runs never mix their packages.
inline constexpr char kStagingFolderName[] = "BremSD";

// Takes the lock of the card root (CFolderLock) for a task that changes the card, so that no two runs of the
// program, whatever their environments, write the same card at once. While another run holds it, tells the
// user once (a notice through link) and waits until it is free; a stop ends the wait. True once the lock is
// held, and also when the card's file system takes no locks (the work then goes unguarded); false when a
// stop ended the wait.
bool TakeCardLock(CTaskLink& link, const QString& cardRoot, CFolderLock& lock);
