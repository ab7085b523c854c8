#include "core/settings.h"

#include "core/build_info.h"
#include "core/globals.h"
#include "core/ini_file.h"
#include "core/program_folder.h"
#include "core/secret_store.h"
#include "core/session.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <limits>
#include <unistd.h>
#include <vector>

namespace {

const QString kHelper = QStringLiteral("HELPER");
const QString kServer = QStringLiteral("SERVER");
const QString kCard = QStringLiteral("CARD");
const QString kCache = QStringLiteral("CACHE");
const QString kUpdate = QStringLiteral("UPDATE");
const QString kUi = QStringLiteral("UI");
const QString kAccount = QStringLiteral("ACCOUNT");
// The longest values the profile reads keep, as the buffers they were read into held.
constexpr qsizetype kMaxLoginText = 259;
constexpr qsizetype kMaxServerText = 126;

// A switch of the settings file: on unless its value is 0, off, false or no (in any letter case); a missing
// value is on.
bool SwitchIsOn(const QString& value) {
    const QString text = value.trimmed();
    return text != QLatin1String("0") && text.compare(QLatin1String("off"), Qt::CaseInsensitive) != 0 &&
           text.compare(QLatin1String("false"), Qt::CaseInsensitive) != 0 &&
           text.compare(QLatin1String("no"), Qt::CaseInsensitive) != 0;
}

QMutex g_settingsPathLock;
QString g_settingsPathOverride;

// The user's file, for what the program writes (and reads back) itself.
CIniFile LoadUserSettings() {
    CIniFile file(SettingsFilePath());
    file.Load();
    return file;
}

// The settings as the program reads them: the user's file, then the system-wide files under it. Nothing
// is ever written through this.
class CSettingsLayers {
public:
    CSettingsLayers() {
        const QString userPath = SettingsFilePath();
        m_files.emplace_back(userPath);
        for (const QString& path : SystemSettingsFilePaths()) {
            // XDG_CONFIG_HOME may be listed among the system folders as well: the user's file counts once.
            if (QDir::cleanPath(path) != QDir::cleanPath(userPath))
                m_files.emplace_back(path);
        }
        for (CIniFile& file : m_files)
            file.Load();
    }

    QString Value(const QString& section, const QString& key, const QString& defaultValue = QString()) const {
        const CIniFile* file = FirstHolding(section, {key});
        return file ? file->Value(section, key) : defaultValue;
    }

    // The first file that holds any of the keys in section; null when none does.
    const CIniFile* FirstHolding(const QString& section, const QStringList& keys) const {
        for (const CIniFile& file : m_files) {
            for (const QString& key : keys) {
                if (file.Contains(section, key))
                    return &file;
            }
        }
        return nullptr;
    }

private:
    std::vector<CIniFile> m_files;
};

CSettingsLayers LoadSettings() {
    return CSettingsLayers();
}

QString ConfigHomeFolder() {
    const QByteArray configHome = qgetenv("XDG_CONFIG_HOME");
    return configHome.isEmpty() ? QDir::homePath() + QStringLiteral("/.config")
                                : QString::fromLocal8Bit(configHome);
}

} // namespace

QString SettingsFilePathFor(const QString& programFolder, InstallKind installKind) {
    const QString besideProgram = programFolder + QStringLiteral("/option.ini");
    // Root may write below /usr, yet a packaged program's folder is no place for settings.
    const bool portable = installKind == InstallKind::Portable;
    if (portable &&
        (QFileInfo::exists(besideProgram) || access(QFile::encodeName(programFolder).constData(), W_OK) == 0))
        return besideProgram;
    // The folder is made when the file is first written: reading the settings writes nothing.
    return ConfigHomeFolder() + QStringLiteral("/zelka-update/option.ini");
}

QStringList SystemSettingsFilePaths() {
    const QByteArray variable = qgetenv("XDG_CONFIG_DIRS");
    const QString folders = variable.isEmpty() ? QStringLiteral("/etc/xdg") : QFile::decodeName(variable);
    QStringList paths;
    for (const QString& folder : folders.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        // A relative entry would name a different file in every working folder: such entries count for
        // nothing.
        if (!QDir::isAbsolutePath(folder))
            continue;
        const QString path = QDir::cleanPath(folder + QStringLiteral("/zelka-update/option.ini"));
        if (!paths.contains(path))
            paths << path;
    }
    return paths;
}

QString SettingsFilePath() {
    {
        QMutexLocker lock(&g_settingsPathLock);
        if (!g_settingsPathOverride.isEmpty())
            return g_settingsPathOverride;
    }
    return SettingsFilePathFor(ProgramFolder(), BuildInstallKind());
}

void SetSettingsFilePathForTesting(const QString& path) {
    QMutexLocker lock(&g_settingsPathLock);
    g_settingsPathOverride = path;
}

bool ReadRememberedLogin(QString& name, QString& password) {
    const CIniFile file = LoadUserSettings();
    if (file.IntValue(kHelper, QStringLiteral("remember"), 0) == 0) {
        name.clear();
        password.clear();
        return false;
    }
    name = file.Value(kHelper, QStringLiteral("username")).left(kMaxLoginText);
    // An unreadable protected value reads as empty; a plain one from an older version is taken as it is.
    password = RecoverSecret(file.Value(kHelper, QStringLiteral("password")));
    return true;
}

void WriteRememberedLogin(bool remember, const QString& name, const QString& password) {
    CIniFile file = LoadUserSettings();
    if (remember) {
        file.SetValue(kHelper, QStringLiteral("remember"), QStringLiteral("1"));
        file.SetValue(kHelper, QStringLiteral("username"), name);
        const QString stored = ProtectSecret(password);
        // Never fall back to the clear text: without a key the password is simply not remembered.
        if (stored.isEmpty())
            file.RemoveKey(kHelper, QStringLiteral("password"));
        else
            file.SetValue(kHelper, QStringLiteral("password"), stored);
    } else {
        file.SetValue(kHelper, QStringLiteral("remember"), QStringLiteral("0"));
        file.RemoveKey(kHelper, QStringLiteral("username"));
        file.RemoveKey(kHelper, QStringLiteral("password"));
    }
    file.Save();
}

QString OverseasServerHost() {
    return LoadSettings().Value(kServer, QStringLiteral("overseasHost"),
                                QString::fromLatin1(kDefaultOverseasHost));
}

QString ChinaServerHost() {
    return LoadSettings().Value(kServer, QStringLiteral("chinaHost"), QString::fromLatin1(kDefaultChinaHost));
}

QString RegionHostForUiLanguage(const QString& uiLang) {
    return uiLang.compare(QLatin1String("cn"), Qt::CaseInsensitive) == 0 ? ChinaServerHost()
                                                                         : OverseasServerHost();
}

QString ServerHost(const QString& regionHost) {
    const QString defaultHost = regionHost.isEmpty() ? OverseasServerHost() : regionHost;
    return LoadSettings().Value(kServer, QStringLiteral("host"), defaultHost).left(kMaxServerText);
}

QString ServerBaseUrl(const QString& regionHost) {
    const QString defaultBase = QStringLiteral("http://%1").arg(ServerHost(regionHost));
    const CSettingsLayers settings = LoadSettings();
    const CIniFile* naming = settings.FirstHolding(kServer, {QStringLiteral("http"), QStringLiteral("host")});
    return (naming ? naming->Value(kServer, QStringLiteral("http"), defaultBase) : defaultBase)
        .left(kMaxServerText);
}

void ChooseServerForLogin(CSession& session, const QString& uiLang) {
    session.regionHost = RegionHostForUiLanguage(uiLang);
    session.baseUrl = ServerBaseUrl(session.regionHost);
}

QStringList ExtraCardRoots() {
    return LoadSettings()
        .Value(kCard, QStringLiteral("extraRoots"))
        .split(QLatin1Char(';'), Qt::SkipEmptyParts);
}

QString LastCardRoot() {
    return LoadUserSettings().Value(kCard, QStringLiteral("lastRoot"));
}

void RememberCardRoot(const QString& root) {
    CIniFile file = LoadUserSettings();
    if (file.Value(kCard, QStringLiteral("lastRoot")) == root)
        return;
    file.SetValue(kCard, QStringLiteral("lastRoot"), root);
    file.Save();
}

long StallSecondsSetting() {
    bool isNumber = false;
    const long seconds =
        LoadSettings().Value(kServer, QStringLiteral("stallSeconds")).trimmed().toLong(&isNumber);
    return isNumber && seconds >= 1 ? seconds : kDefaultStallSeconds;
}

std::optional<QString> ProxySetting() {
    // An administrator's proxy holds for every user unless the user's own file names one (or none).
    const CSettingsLayers settings = LoadSettings();
    const CIniFile* file = settings.FirstHolding(kServer, {QStringLiteral("proxy")});
    if (!file)
        return std::nullopt;
    return file->Value(kServer, QStringLiteral("proxy")).trimmed();
}

bool CardReadBackSetting() {
    return SwitchIsOn(LoadSettings().Value(kCard, QStringLiteral("verify")));
}

QString UiLanguageSetting() {
    return LoadSettings().Value(kUi, QStringLiteral("language")).trimmed().toLower();
}

bool PackageCacheSetting() {
    return SwitchIsOn(LoadSettings().Value(kCache, QStringLiteral("enabled")));
}

qint64 PackageCacheLimitSetting() {
    constexpr qint64 kBytesPerMB = 1000 * 1000;
    constexpr qint64 kNoLimit = std::numeric_limits<qint64>::max();
    const QString text = LoadSettings().Value(kCache, QStringLiteral("maxMB")).trimmed();
    bool isNumber = false;
    const qint64 megabytes = text.toLongLong(&isNumber);
    // More megabytes than the byte count can hold ask for a cache without a practical limit: multiplied out
    // they would wrap round into a negative limit that evicts every package.
    const bool onlyDigits = !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar character) {
        return character >= QLatin1Char('0') && character <= QLatin1Char('9');
    });
    if (onlyDigits && (!isNumber || megabytes > kNoLimit / kBytesPerMB))
        return kNoLimit;
    return (isNumber && megabytes >= 0 ? megabytes : kDefaultPackageCacheMB) * kBytesPerMB;
}

qint64 DecodeMemorySetting() {
    constexpr qint64 kBytesPerMiB = 1024 * 1024;
    bool isNumber = false;
    const qint64 mebibytes =
        LoadSettings().Value(kUpdate, QStringLiteral("decodeMemoryMB")).trimmed().toLongLong(&isNumber);
    const bool usable =
        isNumber && mebibytes >= 1 && mebibytes <= std::numeric_limits<qint64>::max() / kBytesPerMiB;
    return (usable ? mebibytes : kDefaultDecodeMemoryMB) * kBytesPerMiB;
}

QString DealerResetPassword() {
    const QString stored = LoadSettings().Value(kAccount, QStringLiteral("dealerResetPassword"),
                                                QString::fromLatin1(kDefaultDealerResetPassword));
    return RecoverSecret(stored.trimmed());
}
