#include "install/install_result.h"

#include "core/ui_strings.h"
#include "platform/system_error.h"

#include <QDir>

CInstallResult InstallFailure(InstallCause cause, const QString& item, int error) {
    return {cause, item, error, error != 0 ? SystemErrorText(error) : QString()};
}

QString CInstallResult::Text() const {
    switch (cause) {
    case InstallCause::Unreadable:
        return LookupText("install_unreadable");
    case InstallCause::DataError:
        return LookupText("install_damaged").arg(item);
    case InstallCause::Encrypted:
        return LookupText("install_password");
    case InstallCause::UnsupportedMethod:
        return LookupText("install_method");
    case InstallCause::ItemNotWritten:
    case InstallCause::ToolFailed:
        return LookupText("install_item").arg(item, systemText);
    case InstallCause::NoExtractor:
        return LookupText("install_noextractor").arg(QDir::toNativeSeparators(item));
    case InstallCause::PathFailed:
        return LookupText("copyfailed").arg(item, systemText);
    case InstallCause::LinkInTheWay:
        return LookupText("copylink").arg(item);
    case InstallCause::InTheWayOfFolder:
        return LookupText("copynotfolder").arg(item);
    case InstallCause::InTheWayOfFile:
        return LookupText("copynotfile").arg(item);
    case InstallCause::NameRefused:
        return LookupText("copybadname").arg(item);
    case InstallCause::TooLarge:
        return LookupText("copytoolarge").arg(item);
    case InstallCause::NotReadBack:
        return LookupText("verifyfailed")
            .arg(item, systemText.isEmpty() ? LookupText("verifydiffers") : systemText);
    case InstallCause::Unreachable:
        return LookupText("verifyunavailable")
            .arg(item, systemText.isEmpty() ? LookupText("verifyheld") : systemText);
    case InstallCause::None:
    case InstallCause::Stopped:
    case InstallCause::Unexplained:
    case InstallCause::DiskRefused:
        break;
    }
    return QString();
}
