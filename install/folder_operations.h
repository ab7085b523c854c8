#pragma once

#include "install/install_result.h"

#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

// Removes the folder with everything below it. A file that cannot be removed stays, and so do the folders
// that hold it. Success when the folder itself is gone; else the first path that stayed (PathFailed), or
// Unexplained for an empty path.
CInstallResult RemoveFolderTree(const QString& folder);

// Tells whether a file of the tree (its path relative to the source folder, with '/') is to be put in place
// only after every other file has arrived.
using CopyLastPredicate = std::function<bool(const QString& relativePath)>;

// What a tree copy came to, with the time its steps took.
struct [[nodiscard]] CTreeCopy {
    // Success: every file arrived whole, and the target holds the source's tree. Else the path that stood in
    // the way and why, with the system's error number of the step that failed (ENOSPC, EROFS, ...) where it
    // told one.
    CInstallResult result;
    double flushSeconds = 0;    // spent flushing the target's volume (CopyCheck::ReadBack)
    double readBackSeconds = 0; // spent reading the written files back
    double placeSeconds = 0;    // spent putting the written files in place (Finish of a CStagedCopy)
};

// Whether a tree copy reads back what it wrote.
enum class CopyCheck {
    None,
    // Before anything is put in place, the target's volume is flushed and every written file is read back
    // from it (ReadBackFromMedium) and compared with what was written: a card that loses or changes writes,
    // or holds less than it reports, fails the copy, which names the first file that did not read back. So
    // does a file that could not be read past the computer's memory: a check that memory answered proves
    // nothing about the card.
    ReadBack,
};

// Copies the source folder's tree into the target folder (created when missing; its parent must exist) in
// two steps, so that no file of the target is ever half-written and a copy that fails changes nothing there:
// first every file is written beside its place under a temporary name ("." + name + ".zelka-new"); once all
// of them have arrived, each is renamed into its place, those that copyLast names last of all, while the file
// it replaces waits beside the place ("." + name + ".zelka-old") until the copy is whole. A copy that fails
// or is stopped at any step puts the replaced files back and removes what it wrote and the folders it made,
// so the target holds what it held before; a marker file put in place last can never stand for a tree that
// did not arrive whole. What a killed copy left beside a place is replaced by the next copy of that file.
//
// Before anything is written, the source is surveyed for what the card's file system cannot hold: a name it
// refuses or would change (IsCardFileName), or a file larger than its volume takes (LargestFileOnVolume:
// FAT32's 4 GiB less one byte). Either fails the copy at once, naming the path on the card.
//
// Names below the target are matched as the card matches them (SameCardName): an existing folder or file
// whose name differs only in letter case is the one used, and source folders whose names differ only in case
// go into one folder; of source files so named, which the card cannot hold side by side, only the newest is
// copied. A symbolic link met below the target is never
// written through, nor replaced: the copy fails and names it. Only plain files and folders of the source are
// copied, with their last-write times; written files get the modes the umask gives new files (an executable
// file stays executable). The copy waits while the calling thread's task is paused, and gives up when a stop
// is asked for (TaskControlOfThisThread). With check ReadBack the copy reads its files back before they go in
// place, and flushes the target's volume once more at the end, so that what it put in place has reached the
// medium when it returns (a flush that fails there fails the copy, which then puts the old files back).
CTreeCopy CopyFolderTree(const QString& source, const QString& target, const CopyLastPredicate& copyLast = {},
                         CopyCheck check = CopyCheck::None);

class CTreeCopier;

// CopyFolderTree in its two steps, for a caller that has other work to do between them: the update writes the
// next row's files onto the card while the card reads back the row before. Write is the first step: every
// file written beside its place; Finish the check (with ReadBack) and the second step, on the writing thread
// or on another one bound to the same task control (CTaskControlBinding). A copy destroyed unfinished, or
// that failed or was stopped at any step, is undone: the target holds what it held before.
class CStagedCopy {
public:
    CStagedCopy();
    ~CStagedCopy();
    CStagedCopy(CStagedCopy&&) noexcept;
    CStagedCopy(const CStagedCopy&) = delete;
    CStagedCopy& operator=(const CStagedCopy&) = delete;

    // The first step: success, or why it failed or was stopped (the target as before), which Finish then
    // tells again.
    CInstallResult Write(const QString& source, const QString& target,
                         const CopyLastPredicate& copyLast = {});
    // The check and the second step of what Write wrote; once only.
    CTreeCopy Finish(CopyCheck check);
    // The places of the files written and not yet finished, as CardPlacesOf gives them.
    const QSet<QString>& Places() const;

private:
    std::unique_ptr<CTreeCopier> m_copier;
    // What Finish answers when there is no written copy to finish: why Write failed, or that nothing was
    // written (Finish before Write, or a second time).
    CInstallResult m_failure = InstallFailure(InstallCause::Unexplained);
};

// The places on the card below target that a copy of the source folder's files would write: their paths with
// names folded as the card matches them (FoldedCardName), so that two copies that write one place share it.
QSet<QString> CardPlacesOf(const QString& source, const QString& target);

// The total size in bytes of the files below the folder, descending into every folder whose name does not
// begin with '.'. Links are neither counted nor followed.
uint64_t FolderSize(const QString& folder);

// The bytes free for the current user on the volume of the SD card root; 0 when the query fails. Every
// free-space question about the card comes here.
uint64_t FreeSpaceOnCard(const QString& cardRoot);

// For tests: answer FreeSpaceOnCard with this function of the card root instead of asking the file system
// (a null pointer restores the file system).
using FreeSpaceQuery = uint64_t (*)(const QString& cardRoot);
void SetFreeSpaceQueryForTesting(FreeSpaceQuery query);
