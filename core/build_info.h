#pragma once

#include <QString>

// What the build decided about the programs: their version and the kind of install they are made for.

// The version of every program of the project, from project() in the top CMakeLists.txt.
inline constexpr const char* kProgramVersion = ZELKA_VERSION;

// The product's name: the desktop program's file name and window caption.
inline constexpr const char* kProductName = "Zelka Update Utility";

// The line that --version prints: "zelka-update (Zelka Update Utility) 1.0", or for the desktop program
// "Zelka Update Utility 1.0".
QString VersionLine(const QString& programName);

// Where the programs are meant to live. A portable copy lies in a folder its user may write: its settings may
// lie beside it and the quit may replace its program file with a newer one. A system install lies under a
// prefix that the package manager owns: its settings go to the user's configuration folder only, and its
// program file is replaced by the package manager alone.
enum class InstallKind { Portable, System };

// The kind this build is for (the build option ZELKA_SYSTEM_INSTALL).
InstallKind BuildInstallKind();

// The folder of the installed data files ("share/zelka-update" of the install), without a trailing separator.
// It exists only in an install.
QString InstalledDataFolder();

// The same for a program in programFolder: the install's "bin" folder, or its private program folder
// ("libexec/zelka-update", where a system install keeps the desktop program).
QString InstalledDataFolderFor(const QString& programFolder);
