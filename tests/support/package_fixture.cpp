#include "support/package_fixture.h"

#include "support/test_support.h"

#include "engine/card_manifest.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>

#include <sys/stat.h>

std::string SevenZipPackage(const QString& workFolder, const Files& files, int itemMode,
                            const QStringList& switches) {
    const QString source = workFolder + QStringLiteral("/source");
    QDir(source).removeRecursively();
    QStringList topLevel;
    for (auto it = files.begin(); it != files.end(); ++it) {
        WriteTestFile(source + QLatin1Char('/') + it.key(), it.value());
        const QString first = it.key().section(QLatin1Char('/'), 0, 0);
        if (!topLevel.contains(first))
            topLevel << first;
    }
    if (itemMode != 0) {
        QDirIterator items(source, QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (items.hasNext())
            chmod(QFile::encodeName(items.next()).constData(), mode_t(itemMode));
    }
    const QString archive = workFolder + QStringLiteral("/made.7z");
    QFile::remove(archive);
    QProcess tool;
    tool.setWorkingDirectory(source);
    tool.start(QStringLiteral("7z"),
               QStringList{QStringLiteral("a")} + switches + QStringList{archive} + topLevel);
    if (!tool.waitForFinished(60000) || tool.exitCode() != 0)
        return std::string();
    return ReadTestFile(archive).toStdString();
}

QStringList FilesBelow(const QString& folder) {
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    const QString toolFolder = QLatin1String(kCardToolFolder) + QLatin1Char('/');
    while (it.hasNext()) {
        const QString file = QDir(folder).relativeFilePath(it.next());
        if (!file.startsWith(toolFolder))
            files << file;
    }
    files.sort();
    return files;
}
