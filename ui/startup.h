#pragma once

#include "core/startup.h"

// The desktop program from start to end: start-up in its order, the single-instance guard, then the main
// window until the user closes it. Returns the process exit status.
int RunDesktopProgram(int& argc, char** argv);

// Everything after the application object is made: what RunDesktopProgram runs inside it.
int RunDesktopStartup();
