#pragma once

#include <QStringList>

// zelka-update from its command line to its exit status (see ExitStatus in cli/options.h): the start-up the
// engine needs, the login, the serial number and package language as the desktop program chooses them, and
// the command. Runs the engine's tasks on the calling thread.
int RunCommandLine(const QStringList& arguments);
