#pragma once

#include "core/startup.h"

#include <memory>

class CMainWindow;
class CStopSignals;

// The desktop program from start to end: start-up in its order, the single-instance guard, then the main
// window until the user closes it, or until a stop signal (CStopSignals) ends it as a close would, without
// the question; the tasks at work end their step first. Returns the process exit status: 128 and the
// signal's number after a stop signal.
int RunDesktopProgram(int& argc, char** argv);

// Everything after the application object is made: what RunDesktopProgram runs inside it.
int RunDesktopStartup();

// While the object lives, a stop signal ends window (CMainWindow::EndForStopSignal) on the window's own
// thread, through its event loop; the running tasks are told to stop at once, on the signal's thread.
std::unique_ptr<CStopSignals> EndOnStopSignals(CMainWindow& window);
