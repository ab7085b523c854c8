#pragma once

#include "engine/catalogue_model.h"

#include <cstdint>
#include <map>

class CTaskLink;
class CTaskRows;
struct CSession;

// The room a brand package needs on the card beyond its own size.
inline constexpr uint64_t kSpaceMarginBytes = 10485760;

// How an update ended, as its final message tells the user.
enum class UpdateEnd {
    Completed,    // "updatetaskcomplete": every ticked row is on the card
    RowsFailed,   // "pleaseretry"
    Stopped,      // "taskforceclosed": the user's stop (or the quit) ended it
    CardGone,     // "patherror": the card was taken out, and is still out at the end
    CardFull,     // "updatecardfull": the card had no room for a row
    CardReadOnly, // "updatecardreadonly": the card's file system refuses writes
    ServerGone,   // "unconnecttoservice": the server did not answer a row's download address call
};

// What an update leaves for its front end once it has returned.
struct CUpdateOutcome {
    UpdateEnd end = UpdateEnd::Completed;
    // The update's copy of the catalogue as it left it: every entry whose row came to its turn chosen
    // (m_selected) as the row's tick then, and the versions found on the card where it looked (m_installed).
    CCatalogue catalogue;
    // By row: the last status each row showed (UpdateRowStatus).
    std::map<int, int> rowStatuses;
    // The bytes of the files that reached the card.
    uint64_t bytesWritten = 0;
};

// The update task of the expert page: walks rows 1 to rows.Count() of the page's grid and, for every
// ticked row that names an entry of catalogue (name, path and version label, ignoring letter case), downloads
// the chosen version, installs it onto the card and verifies it, reporting each row's status
// (UpdateRowStatus). Ends with the final message of how it ended (UpdateEnd, its outcome's end): complete, a
// stop, the cause that made rows fail where it is the card or the server, or else "pleaseretry"; then
// PM_PROGRESS with the row count and MM_IDLE. With no card root the task ends at once without a word.
// When the card lacks room for a staged brand, the task asks link's room question (SpaceLow) how much it must
// have free for the task to go on; a front end that cannot wait for room (the answer false) ends the update
// there. A card taken out ends it too: nothing is ever written where a card was.
//
// Progress goes out as percentages (PM_PROGRESS 0, percent) in bytes of the whole update (CUpdateProgress):
// every row ticked counts with its download and its installation, rows not ticked do not count, and the
// figure only grows; the 100 comes with the row count at the end.
//
// Each row is read again at its turn (rows holds the page's snapshot and the user's changes since), and its
// tick and chosen version then decide: a row unticked by its
// turn is passed over (one prepared ahead is dropped, showing no status, its package left in the package
// cache), one whose version changed is done with the new one, and one ticked after the start is done too.
//
// The task works for session (its card, serial number and package language), which the page hands over as
// a copy, and on its own copy of catalogue, which it returns in its outcome. It runs under the control of its
// thread (TaskControlOfThisThread): while paused it transfers and writes nothing; a stop ends the transfer,
// extraction or copy at work within a second, fails the row (status 7 or 6) without putting anything of it in
// place, starts no further attempt and no further row.
//
// The rows end in grid order, but the next ticked rows' packages are downloaded and extracted while the row
// before goes onto the card: one download at a time, each starting as soon as the one before has ended, and
// as many extractions at once as the computer has cores (up to four) and the decoding budget ([UPDATE]
// decodeMemoryMB, CDecodeBudget) holds, each with its share of the budget and of the cores; a package that
// needs more than its share decodes on one thread, and one that alone needs more than the budget by itself.
// At most one row a core and one more are at work ahead (extracting, downloading). A row shows "downloading"
// while its package transfers and "installing" from then on. The reports of the threads reach link one at a
// time. A stop ends the rows ahead too, each with the status of the step it was at, and nothing of them stays
// behind.
//
// Each run works in a folder of its own (CRunFolder: a folder for each row at work with its download, the
// extracted package and its staging folder), so runs never mix their packages, and it holds the card's lock
// (TakeCardLock) while it runs, so that no other run writes the card meanwhile. Both are let go before the
// final message, which the receiver may hold up as long as it likes. Whatever goes onto the card
// is staged first and copied in two steps (CopyFolderTree): a row that fails changes no file of the card, and
// no file there is ever half-written. Unless the setting [CARD] verify is off, every copied file is read back
// from the card and compared with what was written before anything is put in place; a file that does not read
// back fails the row like a failed copy, and link hears which it was. The flush and the read-back of a row
// run on a thread of their own while the next row is extracted and written beside its places, one row's check
// at a time, so the rows' markers still reach the card in their order; a row ends (its status and link's
// RowTimings) once its check has, and a row that fails its check leaves the rows after it to theirs. A brand
// version counts as installed only once every file of its tree has reached the card; its marker files are put
// in place last. Nothing is ever written where a card was taken out: when the card root is no longer a folder
// the row fails.
//
// A row whose package could not be written into the run's folder (a full, read-only or failing disk) fails as
// any failed download or extraction does; link hears once a run (Problem) which temporary folder cannot be
// written and the system's words for why.
//
// A brand package whose tree would make no installed version (no marker for the package language) is not
// copied onto the card. Such a package is tried again, up to five times, each time
// downloaded anew (it leaves the package cache). A copy that the card refuses fails the row at once: the card
// would refuse the next attempt alike, and the package stays in the package cache.
//
// After a hold (a pause, or a wait for room) the task compares the card with the one it last wrote or read
// (IdentifyCard). When another card is there, link hears so ("cardchanged"), and every row done on the first
// card is checked against this one and done again where this card lacks its version.
//
// Once a row is on the card (or the update completed with nothing to do), the card remembers the serial
// number and package language of the update (RememberLastUpdate, engine/last_update.h) before its lock is let
// go. Before the final
// message the update appends how it ended and every ticked row's status and problem to the activity log
// (AppendActivity).
CUpdateOutcome RunUpdate(CTaskLink& link, const CSession& session, CCatalogue catalogue, CTaskRows& rows);
