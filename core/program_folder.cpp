#include "core/program_folder.h"

#include "core/session.h"
#include "platform/process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>

namespace {

QString FolderPart(const QString& path) {
    return path.left(path.lastIndexOf(QLatin1Char('/')));
}

QString FileNamePart(const QString& path) {
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace

QString ProgramFolder() {
    return FolderPart(RunningProgramPath());
}

QString ProgramFileName() {
    return FileNamePart(RunningProgramPath());
}

QString StagedProgramPath() {
    return StagedProgramPathFor(RunningProgramPath());
}

QString StagedProgramPathFor(const QString& programPath) {
    // "/opt/z/prog" gives "/opt/z/temp/prog". Both parts go in through one arg() call, so a "%2"
    // inside a folder name is not taken for a place marker.
    return QStringLiteral("%1/temp/%2").arg(FolderPart(programPath), FileNamePart(programPath));
}

bool HasStagedProgram() {
    return QFileInfo::exists(StagedProgramPath());
}

bool CreateFolderTree(const QString& path) {
    if (!path.startsWith(QLatin1Char('/')))
        return false;
    const QStringList levels = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current;
    for (const QString& level : levels) {
        current += QLatin1Char('/') + level;
        if (mkdir(QFile::encodeName(current).constData(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    // mkdir reports EEXIST for a plain file too; this test makes that false at the last level.
    return QFileInfo(path).isDir();
}

bool CreateFolderBelow(const QString& base, const QString& folder) {
    return QFileInfo(base).isDir() && CreateFolderTree(folder);
}

bool SetSdCardRoot(CSession& session, const QString& path) {
    if (path.isEmpty() || !QFileInfo(path).isDir())
        return false;
    session.cardRoot = path;
    return true;
}
