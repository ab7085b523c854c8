#include "engine/card_manifest.h"

#include "core/card_name.h"
#include "core/program_folder.h"
#include "core/safe_path.h"
#include "engine/card_store.h"
#include "install/file_digest.h"
#include "install/file_operations.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>

namespace {

constexpr char kFormatName[] = "zelka-update-manifest";
constexpr char kManifestsFolder[] = "manifests";
constexpr char kManifestSuffix[] = ".json";
// Below "CarDB" a brand path spans a few levels; a deeper tree is no layout of ours and is not searched.
constexpr int kDeepestBrandPath = 8;

struct CManifestFile {
    QString path;
    qint64 size = 0;
    uint64_t digest = 0;
};

struct CManifest {
    QString brandName;
    QString brandPath;
    QString version;
    QList<CManifestFile> files;
};

QString DigestText(uint64_t digest) {
    return QStringLiteral("%1").arg(digest, 16, 16, QLatin1Char('0'));
}

QString NormalisedPath(const QString& path) {
    QString normal = path;
    normal.replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (normal.endsWith(QLatin1Char('/')))
        normal.chop(1);
    return normal;
}

// The manifest's place relative to a card root (or a staging folder in the card's layout); empty for names
// that are no safe path.
QString ManifestRelativePath(const QString& brandPath, const QString& version) {
    const QString brand = NormalisedPath(brandPath);
    if (!IsSafeRelativeName(brand) || !IsSafeSingleName(version))
        return QString();
    return QStringLiteral("%1/%2/%3/%4%5")
        .arg(QLatin1String(kCardToolFolder), QLatin1String(kManifestsFolder), brand, version,
             QLatin1String(kManifestSuffix));
}

// The existing entry below root that the card takes for the relative path, each level matched as the card
// matches names; empty when some level is missing.
QString FindBelow(const QString& root, const QString& relativePath) {
    QString found = root;
    for (const QString& level : relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        const QString name = FindCardEntry(found, level);
        if (name.isEmpty())
            return QString();
        found = JoinSafely(found, name);
    }
    return found;
}

// The files below folder by their folded relative paths, each with the path as the card spells it. Links
// are listed as files: whatever stands in a version folder is the card's content.
QMap<QString, QString> FilesBelowFolder(const QString& folder) {
    QMap<QString, QString> files;
    const qsizetype prefix = folder.size() + 1;
    for (QDirIterator entry(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
         entry.hasNext();) {
        const QString relative = entry.next().mid(prefix);
        files.insert(FoldedCardName(relative), relative);
    }
    return files;
}

bool ReadManifest(const QString& path, CManifest& manifest) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    const QJsonObject root = document.object();
    if (error.error != QJsonParseError::NoError || !document.isObject() ||
        root.value(QLatin1String("format")).toString() != QLatin1String(kFormatName) ||
        root.value(QLatin1String("formatVersion")).toInt() != kManifestFormatVersion ||
        !root.value(QLatin1String("files")).isArray())
        return false;
    manifest.brandName = root.value(QLatin1String("brand")).toString();
    manifest.brandPath = root.value(QLatin1String("brandPath")).toString();
    manifest.version = root.value(QLatin1String("version")).toString();
    for (const QJsonValue& value : root.value(QLatin1String("files")).toArray()) {
        const QJsonObject entry = value.toObject();
        CManifestFile item;
        item.path = NormalisedPath(entry.value(QLatin1String("path")).toString());
        item.size = qint64(entry.value(QLatin1String("size")).toDouble(-1));
        bool digestRead = false;
        item.digest = entry.value(QLatin1String("xxh3")).toString().toULongLong(&digestRead, 16);
        if (!IsSafeRelativeName(item.path) || item.size < 0 || !digestRead)
            return false;
        manifest.files.append(item);
    }
    return IsSafeRelativeName(NormalisedPath(manifest.brandPath)) && IsSafeSingleName(manifest.version);
}

QByteArray ManifestBytes(const CManifest& manifest) {
    QJsonArray files;
    for (const CManifestFile& file : manifest.files) {
        files.append(QJsonObject{{QStringLiteral("path"), file.path},
                                 {QStringLiteral("size"), double(file.size)},
                                 {QStringLiteral("xxh3"), DigestText(file.digest)}});
    }
    const QJsonObject root{{QStringLiteral("format"), QLatin1String(kFormatName)},
                           {QStringLiteral("formatVersion"), kManifestFormatVersion},
                           {QStringLiteral("brand"), manifest.brandName},
                           {QStringLiteral("brandPath"), manifest.brandPath},
                           {QStringLiteral("version"), manifest.version},
                           {QStringLiteral("files"), files}};
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

QString VersionFolderOnCard(const QString& cardRoot, const QString& brandPath, const QString& version) {
    const QString brandFolder = FindBrandFolderOnCard(cardRoot, brandPath);
    if (brandFolder.isEmpty())
        return QString();
    const QString name = FindCardEntry(brandFolder, version);
    return name.isEmpty() ? QString() : JoinSafely(brandFolder, name);
}

QString VersionKey(const QString& brandPath, const QString& version) {
    return FoldedCardName(NormalisedPath(brandPath)) + QLatin1Char('\n') + FoldedCardName(version);
}

// The marked version folders below folder (relative path brandPath below "CarDB").
void FindVersionFolders(const QString& folder, const QString& brandPath, int depth,
                        QList<CCardVersion>& found) {
    if (depth > kDeepestBrandPath)
        return;
    const QStringList entries = QDir(folder).entryList(
        QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
    for (const QString& entry : entries) {
        if (entry.startsWith(QLatin1Char('.')))
            continue;
        const QString path = folder + QLatin1Char('/') + entry;
        if (!brandPath.isEmpty() && IsMarkedVersionFolder(path))
            found.append({QString(), brandPath, entry});
        else
            FindVersionFolders(path, brandPath.isEmpty() ? entry : brandPath + QLatin1Char('/') + entry,
                               depth + 1, found);
    }
}

} // namespace

bool StageVersionManifest(const QString& staging, const QString& cardRoot, const QString& brandName,
                          const QString& brandPath, const QString& version) {
    const QString relative = ManifestRelativePath(brandPath, version);
    if (relative.isEmpty())
        return false;
    const QString versionFolder = VersionFolderOnCard(staging, brandPath, version);
    if (versionFolder.isEmpty())
        return true;
    CManifest manifest{brandName, NormalisedPath(brandPath), version, {}};
    const QMap<QString, QString> staged = FilesBelowFolder(versionFolder);
    for (const QString& file : staged) {
        const CReadBack digest = ReadFileDigest(versionFolder + QLatin1Char('/') + file);
        if (!digest.result.Succeeded())
            return false;
        manifest.files.append({file, digest.size, digest.digest});
    }
    // What the card keeps of the version and this copy does not bring stays described.
    CManifest before;
    const QString onCard = FindBelow(cardRoot, relative);
    if (!onCard.isEmpty() && ReadManifest(onCard, before)) {
        for (const CManifestFile& file : std::as_const(before.files)) {
            if (!staged.contains(FoldedCardName(file.path)))
                manifest.files.append(file);
        }
    }
    const QString target = JoinSafely(staging, relative);
    if (!CreateFolderTree(QFileInfo(target).path()))
        return false;
    QFile file(target);
    const QByteArray bytes = ManifestBytes(manifest);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size() &&
           file.flush();
}

bool RemoveVersionManifest(const QString& cardRoot, const QString& brandPath, const QString& version) {
    const QString relative = ManifestRelativePath(brandPath, version);
    if (relative.isEmpty())
        return true;
    const QString onCard = FindBelow(cardRoot, relative);
    return onCard.isEmpty() || RemoveFile(onCard);
}

QList<CCardVersion> CardVersions(const QString& cardRoot) {
    QList<CCardVersion> versions;
    const QString cardDb = FindCardEntry(cardRoot, QStringLiteral("CarDB"));
    if (!cardDb.isEmpty())
        FindVersionFolders(JoinSafely(cardRoot, cardDb), QString(), 0, versions);
    QHash<QString, qsizetype> byKey;
    for (qsizetype i = 0; i < versions.size(); ++i)
        byKey.insert(VersionKey(versions[i].brandPath, versions[i].version), i);

    const QString manifests =
        FindBelow(cardRoot, QStringLiteral("%1/%2").arg(QLatin1String(kCardToolFolder),
                                                        QLatin1String(kManifestsFolder)));
    if (manifests.isEmpty())
        return versions;
    QStringList paths;
    for (QDirIterator entry(manifests, {QStringLiteral("*") + QLatin1String(kManifestSuffix)},
                            QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
         entry.hasNext();)
        paths << entry.next();
    paths.sort();
    for (const QString& path : std::as_const(paths)) {
        // An unreadable manifest still names its version by where it lies.
        CManifest manifest;
        if (!ReadManifest(path, manifest)) {
            const QString relative = path.mid(manifests.size() + 1);
            manifest.brandPath = QFileInfo(relative).path();
            manifest.version = QFileInfo(relative).completeBaseName();
            if (manifest.brandPath == QLatin1String("."))
                continue;
        }
        const QString key = VersionKey(manifest.brandPath, manifest.version);
        if (const auto known = byKey.constFind(key); known != byKey.cend()) {
            versions[*known].brandName = manifest.brandName;
            continue;
        }
        byKey.insert(key, versions.size());
        versions.append({manifest.brandName, NormalisedPath(manifest.brandPath), manifest.version});
    }
    return versions;
}

CVersionCheck CheckCardVersion(const QString& cardRoot, const CCardVersion& version,
                               VersionCheckDepth depth) {
    CVersionCheck check;
    const QString relative = ManifestRelativePath(version.brandPath, version.version);
    const QString manifestPath = relative.isEmpty() ? QString() : FindBelow(cardRoot, relative);
    if (manifestPath.isEmpty())
        return check;
    CManifest manifest;
    if (!ReadManifest(manifestPath, manifest)) {
        check.state = CVersionCheck::State::ManifestUnreadable;
        return check;
    }
    const QString versionFolder = VersionFolderOnCard(cardRoot, version.brandPath, version.version);
    QMap<QString, QString> onCard =
        versionFolder.isEmpty() ? QMap<QString, QString>() : FilesBelowFolder(versionFolder);
    const QLatin1String markerPrefix("data.");
    for (const CManifestFile& file : std::as_const(manifest.files)) {
        if (file.path.startsWith(markerPrefix, Qt::CaseInsensitive) && !file.path.contains(QLatin1Char('/')))
            check.languages << file.path.mid(markerPrefix.size());
        const QString found = onCard.take(FoldedCardName(file.path));
        if (found.isEmpty()) {
            check.missing << file.path;
            continue;
        }
        const QString path = versionFolder + QLatin1Char('/') + found;
        const QFileInfo info(path);
        if (!info.isFile() || info.isSymLink() || info.size() != file.size) {
            check.changed << file.path;
            continue;
        }
        if (depth == VersionCheckDepth::Sizes)
            continue;
        // What the card gives back, not what this computer's memory kept of it; where the medium cannot be
        // reached past the memory, the plain read is all there is.
        CReadBack back = ReadBackFromMedium(path);
        if (back.result.cause == InstallCause::Unreachable)
            back = ReadFileDigest(path);
        if (!back.result.Succeeded() || back.size != file.size || back.digest != file.digest)
            check.changed << file.path;
    }
    check.unexpected = onCard.values();
    check.missing.sort();
    check.changed.sort();
    check.unexpected.sort();
    const bool whole = check.missing.isEmpty() && check.changed.isEmpty() && check.unexpected.isEmpty();
    check.state = whole ? CVersionCheck::State::Sound : CVersionCheck::State::Damaged;
    return check;
}

bool PrepareVersionRepair(const QString& cardRoot, const CCardVersion& version, const CVersionCheck& check,
                          const QString& packageLanguage) {
    const QString versionFolder = VersionFolderOnCard(cardRoot, version.brandPath, version.version);
    if (versionFolder.isEmpty())
        return true;
    bool allGone = true;
    // The marker first: a repair cut short must leave a version that no longer counts as installed.
    const QString marker = FindCardEntry(versionFolder, QStringLiteral("data.") + packageLanguage);
    if (!marker.isEmpty())
        allGone = RemoveFile(versionFolder + QLatin1Char('/') + marker);
    for (const QString& file : check.unexpected) {
        const QString path = versionFolder + QLatin1Char('/') + file;
        if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
            allGone = RemoveFile(path) && allGone;
    }
    return allGone;
}
