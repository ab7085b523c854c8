#pragma once

#include <atomic>
#include <cstdint>

class CBremProduct;
class CTaskLink;

// The room a brand package needs on the card beyond its own size.
inline constexpr uint64_t kSpaceMarginBytes = 10485760;

// The size of the brand package tree staged last, measured before it is copied to the card. The expert page
// reads it while the task waits after PM_SPACE_LOW, to tell whether the user has made room:
// FreeSpaceOnCard() must exceed g_lastPackageSize + kSpaceMarginBytes.
extern std::atomic<uint64_t> g_lastPackageSize;

// The update task of the expert page: walks rows 1 to link.RowCount() of the page's grid and, for every
// ticked row that names an entry of product (name, path and version label, ignoring letter case), downloads
// the chosen version, installs it onto the card and verifies it, reporting each row's status
// (UpdateRowStatus) and the rows done. A brand version counts as installed only once every file of its
// tree has reached the card; its marker files are copied last. Ends with the final message
// "updatetaskcomplete", or "pleaseretry" when any row failed, then PM_PROGRESS with the row count and
// MM_IDLE.
//
// The task writes the entries' m_selected and m_installed, so the page must leave product alone until the
// task returns. The caller clears g_stopRequested before the start; a stop request ends the task after the
// row it is working on. With no card root the task ends at once without a word. Returns 0.
//
// Only one update runs at a time, so at its start the task clears what an earlier one left: the staging
// folder, and the download and member files that have lain untouched for ten minutes (what a program that
// was killed during an update leaves behind).
//
// Nothing is ever written where a card was taken out: a common package or the staged card files are not
// installed when the card root is no longer a folder, and the row fails.
int UpdateTaskThread(CTaskLink& link, CBremProduct& product);
