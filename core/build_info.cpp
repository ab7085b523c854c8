#include "core/build_info.h"

#include "core/program_folder.h"

#include <QDir>

QString VersionLine(const QString& programName) {
    const QLatin1String product(kProductName);
    if (programName == product)
        return QStringLiteral("%1 %2").arg(product, QLatin1String(kProgramVersion));
    return QStringLiteral("%1 (%2) %3").arg(programName, product, QLatin1String(kProgramVersion));
}

InstallKind BuildInstallKind() {
    return ZELKA_SYSTEM_INSTALL_BUILD ? InstallKind::System : InstallKind::Portable;
}

QString InstalledDataFolder() {
    return InstalledDataFolderFor(ProgramFolder());
}

QString InstalledDataFolderFor(const QString& programFolder) {
    const QString folder = QDir::cleanPath(programFolder);
    const bool privateFolder = folder.endsWith(QLatin1String("/" ZELKA_PRIVATE_PROGRAM_FOLDER));
    return QDir::cleanPath(folder + QLatin1Char('/') +
                           QLatin1String(privateFolder ? ZELKA_DATA_FROM_PRIVATE : ZELKA_DATA_FROM_BIN));
}
