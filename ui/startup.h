#pragma once

// The desktop program from start to end: start-up in its order, the single-instance guard, then the main
// window until the user closes it. Returns the process exit status.
int RunDesktopProgram(int& argc, char** argv);

// Everything after the application object is made: what RunDesktopProgram runs inside it.
int RunDesktopStartup();

// The name of the named mutex that guards the single instance; the replacement helper waits for it.
inline constexpr const char* kMainProgramMutex = "bremHelperMutex";
