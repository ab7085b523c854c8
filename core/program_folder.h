#pragma once

#include <QString>

struct CSession;

// The running program file's folder, without a trailing separator.
QString ProgramFolder();

// The running program file's name.
QString ProgramFileName();

// Where a downloaded new copy of the program waits: "<folder>/temp/<file name>".
QString StagedProgramPath();

// The same for a program file at programPath.
QString StagedProgramPathFor(const QString& programPath);

// Whether a file exists at StagedProgramPath().
bool HasStagedProgram();

// Creates the folder and every missing parent, one level at a time; a level that exists is no error. Only
// absolute paths are handled: a relative path creates nothing. True when the folder exists at the end.
bool CreateFolderTree(const QString& path);

// The same for a folder below base, made only while base exists: a base that has gone (a card taken out while
// a package is written onto it) must not come back, with the folders below it, on whatever lies beneath it,
// such as the computer's own disk under a card's mount point.
bool CreateFolderBelow(const QString& base, const QString& folder);

// Sets the session's card root to path when path names an existing folder, and returns true; otherwise
// changes nothing and returns false.
bool SetSdCardRoot(CSession& session, const QString& path);
