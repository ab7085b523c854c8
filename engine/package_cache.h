#pragma once

#include "server/http_transport.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>

// The package cache: every package downloaded is kept, so that the next card that needs it costs one
// conditional request instead of the whole package, and a download cut short (a dropped line, a stall, a
// stop, the program closed or killed) goes on from where it stood. It lives in
// $XDG_CACHE_HOME/zelka-update/packages/ (folder 0700, files 0600), one folder per download address (its host
// and path, not its query) holding the whole package ("package") or the part that arrived ("package.part"),
// and what the server said of it ("entry.json": the address, the validators, the last use). A package the
// server gave no validator for is not kept. Each entry is locked while a run fetches or removes it, so two
// runs at once never use a half-written package; the whole package is only ever made by renaming a part
// that has arrived in full.

// The cache's folder with a trailing '/', made on first use; empty, with *error (when given) saying why,
// when it cannot be used.
QString PackageCacheFolder(QString* error = nullptr);

// Told that a download goes on from a part kept from before: how many bytes were kept.
using ResumedFn = std::function<void(qint64 keptBytes)>;

// Fetches the package at url into file (replacing any file there): from the cache when the server says the
// kept package is unchanged, else by downloading the rest of a kept part or the whole package, which the
// cache then keeps. With the cache off ([CACHE] enabled) or unusable, a plain download. Afterwards the least
// recently used packages go until the cache is within [CACHE] maxMB. resumed hears when a kept part is
// continued. True when file holds the whole package.
bool FetchPackage(const QString& url, const QString& file, const DownloadProgressFn& progress = {},
                  const ResumedFn& resumed = {});

// Drops what the cache holds of url: a package that failed to install must be downloaded anew.
void ForgetPackage(const QString& url);

// One package of the cache, as `zelka-update cache` lists it.
struct CPackageCacheEntry {
    QString url;
    qint64 bytes = 0;   // on disk: the package, or the part that arrived
    bool whole = false; // false: a download cut short, kept to be resumed
    QDateTime lastUse;
};

// The entries, the most recently used first.
QList<CPackageCacheEntry> PackageCacheEntries();

// Removes every entry no run is using. False when one was in use (it stays) or could not be removed.
bool ClearPackageCache();
