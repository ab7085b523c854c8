/*
 * Makes the stop-signal call first, then returns RunDesktopProgram's result as exit code.
 */
#include "platform/process.h"
#include "ui/startup.h"

int main(int argc, char** argv) {
    CStopSignals::BlockInEveryThread();
    return RunDesktopProgram(argc, argv);
}
