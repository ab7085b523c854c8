#pragma once

#include <QString>

#include <cstdint>
#include <functional>

// Removes the folder with everything below it. A file that cannot be removed stays, and so do the folders
// that hold it. True when the folder itself is gone; an empty path gives false.
bool RemoveFolderTree(const QString& folder);

// Tells whether a file of the tree (its path relative to the source folder, with '/') is to be copied only
// after every other file has arrived.
using CopyLastPredicate = std::function<bool(const QString& relativePath)>;

// Copies the source folder's tree into the target folder, replacing existing files; the target is created
// when missing (its parent must exist). Only plain files and folders are copied: symbolic links are neither
// followed nor copied. Files for which copyLast answers true are held back until every
// other file of the tree has arrived, and are copied only then: a marker file written last can never stand
// for a tree that did not arrive whole.
// Returns true for any non-empty source path; *everyFileArrived (when given) says whether every file was
// copied whole.
bool CopyFolderTree(const QString& source, const QString& target, bool* everyFileArrived = nullptr,
                    const CopyLastPredicate& copyLast = {});

// The total size in bytes of the files below the folder, descending into every folder whose name does not
// begin with '.'. Links are neither counted nor followed.
uint64_t FolderSize(const QString& folder);

// The bytes free for the current user on the volume of the SD card root (g_sdCardRoot); 0 when the query
// fails. Every free-space question about the card comes here.
uint64_t FreeSpaceOnCard();

// For tests: answer FreeSpaceOnCard with this function of the card root instead of asking the file system
// (a null pointer restores the file system).
using FreeSpaceQuery = uint64_t (*)(const QString& cardRoot);
void SetFreeSpaceQueryForTesting(FreeSpaceQuery query);
