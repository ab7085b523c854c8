#pragma once

#include <QString>
#include <QStringList>

// The start-up steps that need no window. The desktop program runs them in this order (ui/startup.cpp);
// the command-line front end runs the ones it needs.

// The name of the named mutex that guards the single instance; the replacement helper waits for it. The
// command-line front end holds it too while it works on a card, since both use the one staging folder.
inline constexpr const char* kMainProgramMutex = "bremHelperMutex";

// What the command line asks of the program. There is no automation server on this platform: the
// registration switches end the program at once, the automation start switches start it as usual.
enum class CommandLineAction { Start, EndAtOnce };
CommandLineAction ClassifyCommandLine(const QStringList& arguments);

// Finds the 7-Zip console tool and format library and sets g_7zExePath and g_7zDllPath; a missing one
// leaves its path empty.
void Locate7Zip();

// The program's string table: texts shown before the UI strings can be loaded (kSocketInitFailedText: libcurl
// could not be started).
inline constexpr int kSocketInitFailedText = 103;
QString StringTableText(int id);
