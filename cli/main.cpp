// zelka-update: the headless front end over the update engine (zelka-update --help tells its command line).

#include "cli/commands.h"
#include "platform/process.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
    CStopSignals::BlockInEveryThread();
    QCoreApplication application(argc, argv);
    return RunCommandLine(QCoreApplication::arguments());
}
