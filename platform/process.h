#pragma once

#include <QString>
#include <QStringList>

// Programs are always started with an argument vector, never through a shell, so that no outside text can
// change what runs. Standard input, output and error go to /dev/null.

// Runs arguments[0] with the rest as its arguments and waits for it. Returns its exit status, or -1 when it
// could not be started or did not exit normally. While the calling thread's task is paused the program is
// held still; a stop request ends it (TaskControlOfThisThread).
int RunProcessAndWait(const QStringList& arguments);

// Starts arguments[0] in a session of its own and returns at once; the new process is not our child, so
// nobody needs to wait for it. False when it could not be started.
bool StartDetachedProcess(const QStringList& arguments);

// The full path of the running program file.
QString RunningProgramPath();
