#pragma once

#include "engine/catalogue_model.h"

#include <QString>
#include <QVector>

class CTaskLink;
class CTaskRows;
struct CSession;

// Version management: finding the brands that have more than one version on the card, and deleting the
// versions the user picked. Both tasks run on the caller's thread and report through the link.

// Asks the server for the brands of the session's serial number in the language languageId and hands over
// (as PM_ADD_BRAND) every brand with more than one version on the session's card, then has the page rebuild
// its grid.
// Every ending sends MM_IDLE and a progress of 100. When no brand qualified, the final message
// "notfindolder" closes the scan.
void ScanOlderVersions(CTaskLink& link, const CSession& session, const QString& languageId);

// Deletes, for every brand of brands whose m_selected is set, the version that row i+1 of rows (the page's
// grid, brand i) shows in its version column when the brand's turn comes, with the row states of
// DeletionRowState, and ends with PM_PROGRESS brands.size(). The page passes a copy of its list, since the
// fresh scan that this final progress starts replaces its own. The task holds the card's lock while it
// deletes (TakeCardLock) and looks at its stop request (TaskControlOfThisThread) before each brand. A brand
// keeps one installed version whatever the list said: a version is deleted only when the card, read once the
// lock is held, holds another version of the brand with its marker; otherwise its row fails and link hears
// why (a Problem). Every selected brand's outcome goes into the activity log (AppendActivity).
void DeleteSelectedVersions(CTaskLink& link, const CSession& session, QVector<CBrand> brands,
                            CTaskRows& rows);

// Deletes the folder of one version of a brand on the card, its marker files first, so that a deletion cut
// short never leaves a version that counts as installed. True when its files are gone (or it was never
// there), as DeleteFolderTree tells; false when one stays, or when the brand or the version does not name a
// folder below the brand's own.
bool DeleteVersionFolder(const QString& cardRoot, const CBrand& brand, const QString& version);

// Deletes the folder and every regular file and folder below it, whatever the files' permission bits; a
// name beginning with '.' is never descended into, and links and special files are left alone. True when
// every file that was to go went (or path was no folder), even if what was left alone keeps the folder;
// false when a file could not be deleted or a folder listed.
bool DeleteFolderTree(const QString& path);
