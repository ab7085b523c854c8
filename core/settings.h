#pragma once

#include "core/build_info.h"

#include <QString>
#include <QStringList>

#include <optional>

struct CSession;

// The settings file "option.ini". A portable copy keeps it next to the program when that folder is writable
// or already holds the file (the build tree, a portable copy); otherwise, and always for a system install,
// it lies in $XDG_CONFIG_HOME/zelka-update/.
//
// Under the user's file lie the system-wide ones, zelka-update/option.ini in each folder of $XDG_CONFIG_DIRS
// (by default /etc/xdg), where an administrator sets the deployment's server for every user. Each key is
// read from the first file that holds it: the user's, then the system files in the order of the variable.
// The program writes the user's file alone, and reads what it writes there itself (the remembered account,
// the last card root) from that file alone.
//
// [HELPER]  remember, username, password   the login page's remembered account (password protected)
// [SERVER]  host, http                     the update server; read-only to the program
// [SERVER]  overseasHost, chinaHost        the built-in server hosts (defaults below)
// [SERVER]  stallSeconds                   how long a transfer may crawl before it fails (default below)
// [SERVER]  proxy                          the proxy every transfer goes through, over the environment's
// [CARD]    extraRoots                     further folders accepted as SD card roots, separated by ';'
// [CARD]    lastRoot                       the card root last used, offered first when it is there again
// [CARD]    verify                         whether updates read back what they copied (default on)
// [CACHE]   enabled, maxMB                 the package cache: whether it is used, and its size limit
// [UPDATE]  decodeMemoryMB                 the memory an update's package decoding may take in all
// [UI]      language                       the UI language's code, over the system's
// [ACCOUNT] dealerResetPassword            the password a dealer reset gives a scanner owner (default below)

// Default of [SERVER] overseasHost: the update server for every UI language but Chinese.
inline constexpr const char* kDefaultOverseasHost = "update.zelka.example";
// Default of [SERVER] chinaHost: the update server when the UI language is Chinese.
inline constexpr const char* kDefaultChinaHost = "update-cn.zelka.example";

// Default of [ACCOUNT] dealerResetPassword: the six digits the update server gives a scanner owner's account
// when a dealer resets it. The server chooses it; the program only shows it to dealers.
inline constexpr const char* kDefaultDealerResetPassword = "123456";

// The user's settings file: the one the program reads first and the only one it writes.
QString SettingsFilePath();
// The system-wide settings files, most important first (see above); they need not exist.
QStringList SystemSettingsFilePaths();
// The settings file chosen for a program folder and a kind of install.
QString SettingsFilePathFor(const QString& programFolder, InstallKind installKind);
// For tests: use this file instead (empty goes back to the normal place).
void SetSettingsFilePathForTesting(const QString& path);

// The remembered account. True and both texts when "remember" is not 0; false and both empty otherwise.
bool ReadRememberedLogin(QString& name, QString& password);
// Remembers the account (the password in its protected form), or forgets it. Failures are not reported.
void WriteRememberedLogin(bool remember, const QString& name, const QString& password);

QString OverseasServerHost();
// The region host for a UI language: the China host for "cn" in any letter case, else the overseas host.
QString RegionHostForUiLanguage(const QString& uiLang);
QString ChinaServerHost();
// The update server host: [SERVER] host, by default regionHost or else (when it is empty) the overseas host.
// Read anew on every call.
QString ServerHost(const QString& regionHost = QString());
// The base address of the server calls: [SERVER] http, by default "http://" + ServerHost(regionHost). The two
// keys name one server together: they are taken from the first file that holds either, so a user's own host
// is never overridden by an administrator's http. Read anew on every call.
QString ServerBaseUrl(const QString& regionHost = QString());
// Chooses the server of a login that starts now: the region host of the UI language uiLang and the base
// address the settings give for it, kept in the session for every call made with it (and its copies).
void ChooseServerForLogin(CSession& session, const QString& uiLang);

// [CARD] extraRoots as a list of folders.
QStringList ExtraCardRoots();

// [CARD] lastRoot: the card root last chosen; empty when none was.
QString LastCardRoot();
// Remembers root as the last card root. Failures are not reported.
void RememberCardRoot(const QString& root);

// [ACCOUNT] dealerResetPassword. The value may be kept in the protected form of the remembered password;
// a protected value that cannot be opened reads as empty.
QString DealerResetPassword();

// Default of [SERVER] stallSeconds: a transfer slower than 100 bytes a second for this long has failed.
inline constexpr long kDefaultStallSeconds = 60;

// [SERVER] stallSeconds: a whole number of seconds from 1 on; anything else gives the default. A line that
// often pauses may want it longer; the tests make it short, so that a stalled server fails a call at once.
long StallSecondsSetting();

// [SERVER] proxy, trimmed: the proxy every transfer goes through instead of the one the environment names
// (http_proxy, https_proxy, all_proxy), such as "http://10.0.0.5:3128"; an empty value when the key is there
// without one, which means no proxy at all; none when the key is absent (the environment's proxies apply).
// Loopback is never proxied, whatever this says.
std::optional<QString> ProxySetting();

// [CARD] verify: whether an update reads every copied file back from the card before it counts the version
// as installed. On unless the value is 0, off, false or no (in any letter case). Read anew for every update.
bool CardReadBackSetting();

// Default of [UPDATE] decodeMemoryMB: an update decodes its packages within this many MiB in all.
inline constexpr qint64 kDefaultDecodeMemoryMB = 96;

// [UPDATE] decodeMemoryMB in bytes (MiB, 2^20 bytes each): a whole number from 1 on; anything else gives the
// default. The update decodes up to one package a core at once within it (CDecodeBudget); one package that
// alone needs more decodes by itself, on one thread. Read anew for every update.
qint64 DecodeMemorySetting();

// [UI] language in lower case, trimmed: the code of the UI language the user chose over the system's; empty
// when none is set.
QString UiLanguageSetting();

// Default of [CACHE] maxMB: the package cache keeps up to this many megabytes (10^6 bytes).
inline constexpr qint64 kDefaultPackageCacheMB = 8192;

// [CACHE] enabled: whether downloaded packages are kept for the next card and resumed when cut short. On
// unless the value is 0, off, false or no (in any letter case). Read anew for every download.
bool PackageCacheSetting();

// [CACHE] maxMB in bytes: a whole number of megabytes from 0 on; anything else gives the default. A number
// too large for the byte count gives the largest one (no practical limit). The least recently used packages
// go first once the cache holds more.
qint64 PackageCacheLimitSetting();
