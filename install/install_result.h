#pragma once

#include <QString>

// Why a step of the installation (an extraction, a package's installation, a copy onto the card, a read-back,
// a folder's removal) did not do all it was asked to. The user is told the cause, so each one says what can
// be done: fetch the package again, ask for another one, make room, mend the setup, clear the way on the
// card.
enum class InstallCause {
    None,              // it succeeded
    Stopped,           // a stop ended it
    Unexplained,       // it fell short and nothing told why (a path it was not given, say)
    Unreadable,        // not an archive or package, its headers damaged, or cut short
    DataError,         // an item's data does not decode whole (item)
    Encrypted,         // the archive asks for a password, and none is ever known
    UnsupportedMethod, // packed with a method the library cannot decode (item)
    DiskRefused,       // the disk refused a file of the extraction (no room, say), or a folder it needs
                       // could not be made or has gone (item: that folder): the caller names the folder
    ItemNotWritten,    // an item's own file could not be made, its name too long, say (item)
    ToolFailed,        // the console tool failed (item: the package member it was given; systemText: what
                       // its exit status says)
    NoExtractor,       // the format library or the console tool is missing or unusable (item: its path)
    PathFailed,        // the system refused to read, write, rename, make or remove the path (item)
    LinkInTheWay,      // a symbolic link stands where the copy writes (item)
    InTheWayOfFolder,  // something other than a folder stands where the copy needs a folder (item)
    InTheWayOfFile,    // something other than a file stands where the copy puts a file (item)
    NameRefused,       // the card's file system cannot hold the name (item: the path on the card)
    TooLarge,          // the file is larger than the card's volume holds (item: the path on the card)
    NotReadBack,       // the file did not read back from the medium as it was written (item): its reading
                       // failed (systemText), or it gave back other data (no systemText)
    Unreachable,       // the medium could not be reached past the computer's memory (item): another program
                       // holds the file's pages (no systemText), or the system said why not
};

// What a step of the installation came to: success, or the cause with the item it concerns (an archive
// member, a path on the card, a folder) and, where the system (or the console tool) told why, its error
// number and its words.
struct [[nodiscard]] CInstallResult {
    InstallCause cause = InstallCause::None;
    QString item;
    int error = 0;      // the system's error number (ENOSPC, EROFS, ...); 0 when none told it
    QString systemText; // the system's words for it, or the console tool's for its exit status

    bool Succeeded() const { return cause == InstallCause::None; }
    // The user's sentence for the cause; empty when there is none to tell: it succeeded, a stop ended it,
    // nothing told why, or the disk refused (the caller knows which folder it wrote, and tells it).
    QString Text() const;
};

// A failure of cause concerning item, with the system's error number when it told one (and its words).
CInstallResult InstallFailure(InstallCause cause, const QString& item = QString(), int error = 0);
