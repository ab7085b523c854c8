// zelka-update: the headless front end over the update engine (zelka-update --help tells its command line).

#include "cli/commands.h"
#include "platform/process.h"

#include <QCoreApplication>

#include <malloc.h>

int main(int argc, char** argv) {
    // By default every thread that allocates gets a heap arena of its own, and an arena keeps what was freed
    // in it. An update of several cards runs a few threads for each card (its task, the download and the
    // extraction ahead), whose arenas would hold tens of MiB beyond what is in use; they allocate their
    // buffers once a file or a package, so one heap costs them nothing measurable.
    mallopt(M_ARENA_MAX, 1);
    CStopSignals::BlockInEveryThread();
    QCoreApplication application(argc, argv);
    return RunCommandLine(QCoreApplication::arguments());
}
