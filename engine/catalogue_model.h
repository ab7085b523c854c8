#pragma once

#include "engine/package_cache.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <cstdint>

namespace Json {
class Value;
}
struct CSession;

// What the server offers for one serial number and package language, beside what the card holds. All four
// classes are plain values: lists hold copies, and a record handed from a worker to a page is copied there.
//
// Records are built from the catalogue entries of the server's answers. An entry that is not a JSON object
// is skipped; a member of another type than expected reads as if it were missing (empty text, 0, empty
// list), so no answer can end the program. Names are UTF-8; the other texts (versions, paths, times) are
// read as UTF-8 too, which is what a server sending plain ASCII means anyway. Undecodable text reads empty.

// The number a version text stands for: a leading 'v' or 'V' dropped, then as much of a decimal number as
// can be read (leading blanks skipped; "1.23abc" is 1.23, no number at all is 0), in single precision. So
// V1.9 is above V1.10, V1.2 equals V1.20, V2.3.1 is 2.3 and VV2 is 0. "nan" reads as 0 so that a sort
// always has a strict order to work with.
float VersionNumber(const QString& version);

// How a package download went: whether the file holds the whole package, and the address it came from
// (empty when the server gave none), by which the package cache knows it.
struct CPackageFetch {
    bool fetched = false;
    QString address;
    QString writeError; // the system's words when the file itself could not be written (FetchPackage)
    // When the server could not be reached for the download address: the transport's words (its name and
    // why); empty otherwise.
    QString serverUnreachable;
    explicit operator bool() const { return fetched; }
};

// One version of a package.
class CPackageVersion {
public:
    CPackageVersion() = default;
    // From a version entry: "version", "path", "publishTime".
    explicit CPackageVersion(const Json::Value& entry);
    // A version found on the card: only the folder name.
    explicit CPackageVersion(const QString& versionName);

    // Whether this version's number is greater than the other's; equal numbers are newer neither way.
    bool IsNewerThan(const CPackageVersion& other) const;

    // Fetches this version's package file into file, replacing any file there: asks the server for the
    // download address (kept in m_downloadUrl; "http://" is put in front when it holds no "http") and
    // fetches it through the package cache, telling progress (when given) how far it has come and notice what
    // the user should know of the cache (a download resumed, a cache that could not be written). Not fetched
    // when either step fails.
    CPackageFetch Download(const CSession& session, const QString& file,
                           const DownloadProgressFn& progress = {}, const PackageNoticeFn& notice = {});

    QString m_version;       // "V1.23"; for a version on the card, its folder name
    QString m_downloadUrl;   // empty until Download asked for it
    QString m_publishTime;   // as the server gives it; empty for a version on the card
    QString m_path;          // the server-side path of the package file; empty for a version on the card
    int32_t m_installed = 0; // 1 while this version counts as installed in this run of the program
};

// Sorts newest first. Versions of equal number may stand in any order.
void SortNewestFirst(QVector<CPackageVersion>& versions);

// One vehicle brand: its folder below "CarDB/" on the card, the versions the server offers and those on the
// card, each list newest first.
class CBrand {
public:
    CBrand() = default;

    // Builds the brand of a catalogue entry ("path", "carKindName", "carKindFiles") and reads its versions
    // from the session's card. False, with a trace line, when the entry cannot be used: it is not an object,
    // or its brand path is not a safe relative name (version management deletes folders below that path, so
    // it must stay below "CarDB"). A version whose text is not empty and not the safe name of one folder
    // (IsSafeSingleName) is dropped the same way.
    static bool FromEntry(const Json::Value& entry, const CSession& session, CBrand& brand);

    // Reads the version folders on the card anew into m_localVersions.
    void LoadLocalVersions(const QString& cardRoot);

    // Whether the row starts ticked: the server offers a version and the card has none, or an older one, or
    // holds the newest one only as a folder that an update left unfinished.
    bool NeedsUpdate() const;

    // One text per server version, newest first: version, " | ", publish time.
    void VersionChoices(QStringList& choices) const;

    // Fetches the server version named exactly (letter case counts) into file; an empty text takes the
    // newest. False, touching nothing, when the list is empty or holds no such version.
    CPackageFetch DownloadVersion(const CSession& session, const QString& version, const QString& file,
                                  const DownloadProgressFn& progress = {},
                                  const PackageNoticeFn& notice = {});

    // Whether the server offers exactly this version and the session's card holds it with its marker.
    bool IsVersionInstalled(const CSession& session, const QString& version) const;

    // Sets m_installed of the server version named exactly; nothing when there is none.
    void MarkVersion(const QString& version, int mark);

    QString m_name;
    QString m_path;         // below "CarDB/"; '/' separates levels
    int32_t m_selected = 0; // the row's tick, copied just before a task reads it
    QVector<CPackageVersion> m_serverVersions;
    QVector<CPackageVersion> m_localVersions;
    // The card holds the newest server version's folder without any marker in it (read with the local
    // versions): a copy cut short, which must not pass for an installed version.
    bool m_newestLeftUnfinished = false;
    // The local versions that no longer match their manifests on the card, as far as presence and sizes
    // tell (the version scan fills it; a full read-back is the command line's check).
    QStringList m_damagedVersions;
};

// One common program package: not tied to a brand, installed straight into the card root. Whether one of its
// versions is installed is known only from m_installed.
class CCommonPackage {
public:
    CCommonPackage() = default;

    // Builds the package of a common package entry ("name", "productInfoID", "vers"). False when the entry is
    // not an object.
    static bool FromEntry(const Json::Value& entry, CCommonPackage& package);

    // Whether the row starts ticked: any version offered, and the package is not the one named exactly
    // "ecudata", which is never preselected.
    bool NeedsUpdate() const;
    void VersionChoices(QStringList& choices) const;
    CPackageFetch DownloadVersion(const CSession& session, const QString& version, const QString& file,
                                  const DownloadProgressFn& progress = {},
                                  const PackageNoticeFn& notice = {});
    // Whether the server offers exactly this version and it was marked installed in this run.
    bool IsVersionInstalled(const QString& version) const;
    void MarkVersion(const QString& version, int mark);

    QString m_name;
    int32_t m_productInfoId = 0; // the server's number of the package (see m_menuProductInfoId)
    int32_t m_selected = 0;
    QVector<CPackageVersion> m_serverVersions;
};

// The catalogue a page owns: brands and common packages in the order the refresh delivered them.
class CCatalogue {
public:
    void Clear();
    void AddBrand(const CBrand& brand) { m_brands.append(brand); }
    // Each common package record of a refresh names the product the menu configuration is asked for, so
    // that after the refresh it is the last one's: the server expects that number whichever package was
    // installed.
    void AddPackage(const CCommonPackage& package) {
        m_packages.append(package);
        m_menuProductInfoId = package.m_productInfoId;
    }
    // Brands plus packages: the rows of the expert page.
    int EntryCount() const;

    QVector<CBrand> m_brands;
    QVector<CCommonPackage> m_packages;
    int32_t m_menuProductInfoId = 0; // what the menu configuration call sends; 0 until a package arrived
};
