#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

// What the tool keeps on a card of each brand version it installed, so that any computer can tell later
// whether the card still holds the version as it was written: one JSON file a version,
//
//   .zelka-update/manifests/<brand path>/<version>.json
//
//   {"format": "zelka-update-manifest", "formatVersion": 1, "brand": "Alpha", "brandPath": "ALPHA",
//    "version": "V1.1",
//    "files": [{"path": "data.EN", "size": 12, "xxh3": "0f1e2d3c4b5a6978"}, ...]}
//
// "path" is relative to the version folder ('/' between levels), "xxh3" the file's XXH3 digest (64 bits, 16
// hexadecimal digits). A reader takes only the format version it knows: a later one reads as unreadable.

inline constexpr char kCardToolFolder[] = ".zelka-update";
inline constexpr int kManifestFormatVersion = 1;

// Writes the manifest of the brand's version into staging (a folder in the card's layout holding
// "CarDB/<brand path>/<version>/"), so that it reaches the card in the same copy as the version itself.
// Entries of a manifest the card already holds for the version stay for files the staged version does not
// bring: such a copy leaves them on the card (a version installed before for another language keeps its
// marker). True when written, or when staging holds no such version (nothing to describe).
bool StageVersionManifest(const QString& staging, const QString& cardRoot, const QString& brandName,
                          const QString& brandPath, const QString& version);

// Removes the version's manifest from the card; true when none is left.
bool RemoveVersionManifest(const QString& cardRoot, const QString& brandPath, const QString& version);

// A brand version the card holds: a version folder with a marker in it, or a manifest.
struct CCardVersion {
    QString brandName; // from the manifest; empty without one
    QString brandPath; // as the card spells it
    QString version;
};

// Every brand version on the card, by brand path and version.
QList<CCardVersion> CardVersions(const QString& cardRoot);

// How thoroughly a version is checked.
enum class VersionCheckDepth {
    Sizes,   // presence and sizes only: what a listing tells, without reading a file
    Digests, // every file read back and digested
};

// What checking one version against its manifest came to.
struct CVersionCheck {
    enum class State { Sound, Damaged, NotCheckable, ManifestUnreadable };
    State state = State::NotCheckable;
    QStringList missing;    // paths of the manifest that the card lacks
    QStringList changed;    // paths whose size or digest differs (or that could not be read)
    QStringList unexpected; // files in the version folder that the manifest does not list
    QStringList languages;  // the package languages whose markers ("data." + code) the manifest lists
    bool Damaged() const { return state == State::Damaged || state == State::ManifestUnreadable; }
};

CVersionCheck CheckCardVersion(const QString& cardRoot, const CCardVersion& version,
                               VersionCheckDepth depth = VersionCheckDepth::Digests);

// Gets a damaged version ready to be installed again by the ordinary update in the package language given:
// that language's marker goes, so that the update no longer takes the version for installed, and so do the
// files its manifest does not list, which a copy would leave. Markers of other languages stay: the package of
// one language does not bring them back. The manifest stays until the update replaces it. True when all of
// that went.
bool PrepareVersionRepair(const QString& cardRoot, const CCardVersion& version, const CVersionCheck& check,
                          const QString& packageLanguage);
