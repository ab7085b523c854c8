#pragma once

#include "core/build_info.h"

#include <QString>

// The main program cannot replace its own file while it runs. A newer program file waits in the staging
// folder "temp" next to the program (StagedProgramPath()); when the user quits, the main program hands it to
// the replacement helper, which waits until the main program has ended and then moves the file into place.
// The main program never waits for the helper and never learns how it went: the next start simply runs
// whatever program file is in place.

// The helper's file name; it is delivered in the same folder as the main program.
inline constexpr const char* kReplacementHelperName = "zelkaHelperUpdate";

// Where the helper lies for a program in programFolder (given without a trailing separator).
QString ReplacementHelperPath(const QString& programFolder);

// What the quit did with a newer program file.
enum class HandOver {
    Nothing,       // none is staged, there is no helper, or the helper did not start: the program simply ends
    HelperStarted, // the helper replaces the program file once the program has ended
    SystemInstall, // one is staged, but a system install's program file is the package manager's to replace
};

// Starts the helper of the running program when it and a staged program file both exist, for a portable
// copy only. Called when the user has confirmed the quit, before the main window closes.
HandOver HandOverStagedProgram(InstallKind installKind);

// The same for a given helper and staged file: starts helperPath detached, with the argument vector
// (helperPath, stagedPath) and its standard streams on /dev/null, when both are files.
bool StartReplacementHelperWith(const QString& helperPath, const QString& stagedPath);
