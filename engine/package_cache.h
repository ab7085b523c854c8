#pragma once

#include "server/http_transport.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>

// The package cache: every package downloaded is kept, so that the next card that needs it costs one
// conditional request instead of the whole package, and a download cut short (a dropped line, a stall, a
// stop, the program closed or killed) goes on from where it stood. It lives in
// $XDG_CACHE_HOME/zelka-update/packages/ (folder 0700, files 0600), one folder per download address (the
// whole address less the session's token, PackageCacheKey) holding the whole package ("package") or the part
// that arrived ("package.part"), and what the server said of it ("entry.json": the key, the validators, the
// last use). A package the server gave no validator for is not kept, and a part is kept for resuming only
// under a strong validator. Each entry is locked while a run fetches or removes it, so two runs at once never
// use a half-written package; the whole package is only ever made by renaming a part that has arrived in
// full. The cache is an aid, never a cause of failure: nothing in it is followed when it is a link, an entry
// that holds anything the cache did not write there is removed, and a package the cache cannot write goes the
// plain way (DownloadToFile), each time with a notice saying so.

// The cache's folder with a trailing '/', made on first use; empty, with *error (when given) saying why,
// when it cannot be used.
QString PackageCacheFolder(QString* error = nullptr);

// What a package's entry is keyed on: scheme, host, port, path and query of url, less the query parameters
// that carry the session, which neither the entry's name nor its record may hold. Empty for an address that
// cannot be read.
QString PackageCacheKey(const QString& url);

// Told what the user should know of a package's way through the cache, as a ready text: that a download goes
// on from a part kept from before, that the cache could not be written, that a damaged entry was removed.
using PackageNoticeFn = std::function<void(const QString& text)>;

// Fetches the package at url into file (replacing any file there): from the cache when the server says the
// kept package is unchanged, else by downloading the rest of a kept part or the whole package, which the
// cache then keeps. With the cache off ([CACHE] enabled) or not writable, a plain download. Afterwards the
// least recently used packages go until the cache is within [CACHE] maxMB. notice hears what the user should
// know. True when file holds the whole package. writeError, when given, receives the system's words when
// file itself could not be written (made, filled, or given the kept package); it is left empty when the
// cause lay elsewhere.
bool FetchPackage(const QString& url, const QString& file, const DownloadProgressFn& progress = {},
                  const PackageNoticeFn& notice = {}, QString* writeError = nullptr);

// Drops what the cache holds of url: a package that failed to install must be downloaded anew.
void ForgetPackage(const QString& url);

// One package of the cache, as `zelka-update cache` lists it.
struct CPackageCacheEntry {
    QString url;        // its key
    qint64 bytes = 0;   // on disk: the package, or the part that arrived
    bool whole = false; // false: a download cut short, kept to be resumed
    QDateTime lastUse;
};

// The entries, the most recently used first.
QList<CPackageCacheEntry> PackageCacheEntries();

// Removes every entry no run is using. False when one was in use (it stays) or could not be removed.
bool ClearPackageCache();
