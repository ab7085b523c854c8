#include "core/self_update.h"

#include "core/program_folder.h"
#include "platform/process.h"

#include <QFileInfo>

QString ReplacementHelperPath(const QString& programFolder) {
    return programFolder + QLatin1Char('/') + QLatin1String(kReplacementHelperName);
}

HandOver HandOverStagedProgram(InstallKind installKind) {
    if (installKind == InstallKind::System)
        return HasStagedProgram() ? HandOver::SystemInstall : HandOver::Nothing;
    return StartReplacementHelperWith(ReplacementHelperPath(ProgramFolder()), StagedProgramPath())
               ? HandOver::HelperStarted
               : HandOver::Nothing;
}

bool StartReplacementHelperWith(const QString& helperPath, const QString& stagedPath) {
    if (!QFileInfo(helperPath).isFile() || !QFileInfo(stagedPath).isFile())
        return false;
    // The helper reads no arguments; they only tell a reader of the process list what it is about.
    return StartDetachedProcess({helperPath, stagedPath});
}
