#include "install/folder_operations.h"

#include "core/card_name.h"
#include "install/file_digest.h"
#include "install/file_operations.h"
#include "platform/card_drive.h"
#include "platform/path_text.h"
#include "platform/system_error.h"
#include "platform/task_control.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QStringList>
#include <QVector>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr qint64 kCopyBufferSize = 1024 * 1024;

FreeSpaceQuery g_freeSpaceQuery = nullptr;

// The names in a folder, without "." and "..", hidden files included.
QStringList FolderEntries(const QString& folder) {
    QStringList names;
    DIR* listing = opendir(QFile::encodeName(folder).constData());
    if (!listing)
        return names;
    while (const dirent* entry = readdir(listing)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        names.append(QFile::decodeName(name));
    }
    closedir(listing);
    return names;
}

bool LinkStatus(const QString& path, struct stat* info) {
    return lstat(QFile::encodeName(path).constData(), info) == 0;
}

// The entries of a source folder as the card can hold them: of files whose names differ only in letter case
// the card keeps one, so only the newest of them is copied (on a tie, the last in name order); folders so
// named all stay and are merged by the copy. The order is fixed, so two copies of one tree agree.
QStringList CardEntriesOf(const QString& folder) {
    QStringList names = FolderEntries(folder);
    names.sort();
    QHash<QString, qsizetype> newestFile;
    QVector<timespec> times(names.size());
    QVector<bool> dropped(names.size(), false);
    for (qsizetype i = 0; i < names.size(); ++i) {
        struct stat info {};
        if (!LinkStatus(folder + QLatin1Char('/') + names[i], &info) || !S_ISREG(info.st_mode))
            continue;
        times[i] = info.st_mtim;
        const QString folded = FoldedCardName(names[i]);
        const auto kept = newestFile.constFind(folded);
        if (kept == newestFile.cend()) {
            newestFile.insert(folded, i);
            continue;
        }
        const timespec& keptTime = times[*kept];
        const bool newer = times[i].tv_sec != keptTime.tv_sec ? times[i].tv_sec > keptTime.tv_sec
                                                              : times[i].tv_nsec >= keptTime.tv_nsec;
        dropped[newer ? *kept : i] = true;
        if (newer)
            newestFile.insert(folded, i);
    }
    QStringList kept;
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (!dropped[i])
            kept.append(names[i]);
    }
    return kept;
}

// The mode bits the umask takes from new files, read once while the program starts (umask cannot be read
// without setting it, which would race with the threads that create files later).
const mode_t g_creationMask = [] {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}();

// The modes a copied file gets: those of a new file, with the executable bits when the source had any.
mode_t CopiedFileMode(mode_t sourceMode) {
    return ((sourceMode & 0111) ? 0777 : 0666) & ~g_creationMask;
}

// The name beside a file's place that the copy writes it under, or keeps the file it replaces under.
QString NameBeside(const QString& place, const char* ending) {
    const QFileInfo file(place);
    return file.path() + QStringLiteral("/.") + file.fileName() + QLatin1String(ending);
}

// A file written beside its place, waiting to be renamed over it, with what was written.
struct StagedFile {
    QString temporary;
    QString target;
    uint64_t digest = 0;
    qint64 size = 0;
    timespec times[2] = {}; // the source's, for the file once in place
};

// A file renamed into place, and where the file it replaced waits until the copy is sure of its own.
struct PlacedFile {
    QString target;
    QString replaced;
    bool replacedOne = false; // else the place was free, and the new file goes again when the copy fails
};

} // namespace

// The two steps of CopyFolderTree.
class CTreeCopier {
public:
    explicit CTreeCopier(const CopyLastPredicate& copyLast)
        : m_control(TaskControlOfThisThread()), m_copyLast(copyLast) {}

    const QString& Target() const { return m_target; }
    const QSet<QString>& Places() const { return m_places; }
    double FlushSeconds() const { return m_flushSeconds; }
    double ReadBackSeconds() const { return m_readBackSeconds; }

    // The first step: every file of source written beside its place below target.
    bool WriteTree(const QString& source, const QString& target);
    // Between the two: the written files flushed to the target's volume and read back from it.
    bool ReadBack(const QString& target);
    // The second step: the written files renamed over their places, the held-back ones last. The files they
    // replace are kept beside their places until the copy ends.
    bool PutInPlace();
    // After the second step of a checked copy: the new names flushed to the target's volume too.
    bool FlushPlacedFiles(const QString& target);
    // Once the copy is whole: the replaced files removed, with the ones a killed copy left beside the same
    // places.
    void DropReplacedFiles();
    // When the copy failed: the target as it was before, with the replaced files back, the new ones gone and
    // the folders the copy made removed.
    void Undo();

    // Why a step failed: the first failure met, or Stopped when a stop ended it.
    CInstallResult Failure() const;

private:
    // Before anything is written: every name of the source one the card takes, and no file larger than the
    // target's volume holds.
    bool Survey(const QString& source, const QString& target);
    bool OpenTargetFolder(const QString& target, bool followLink);
    bool RemakeFoldersOf(const QString& path);
    bool WriteFolder(const QString& source, const QString& target, const QString& relativeFolder);
    bool WriteFile(const QString& source, const QString& target, const QString& relativePath);
    bool CopyContent(int input, int output, CFileDigest& digest);
    bool ReadBackFile(const StagedFile& file);
    bool PlaceFile(const StagedFile& file);
    bool Fail(InstallCause cause, const QString& path, int error = 0);
    // The path could not be written or read, for the reason error gives.
    bool FailOn(const QString& path, int error);

    CTaskControl& m_control;
    const CopyLastPredicate m_copyLast;
    QString m_target;
    QSet<QString> m_places; // the written files' places, folded as the card matches names
    double m_flushSeconds = 0;
    double m_readBackSeconds = 0;
    QVector<StagedFile> m_written;
    QVector<StagedFile> m_heldBack;
    QVector<PlacedFile> m_placed;
    QStringList m_madeFolders;
    CInstallResult m_failure;
    uint64_t m_largestFile = 0;
    std::vector<char> m_buffer;
};

bool CTreeCopier::Fail(InstallCause cause, const QString& path, int error) {
    if (m_failure.Succeeded())
        m_failure = InstallFailure(cause, path, error);
    return false;
}

bool CTreeCopier::FailOn(const QString& path, int error) {
    if (m_failure.Succeeded())
        m_failure = {InstallCause::PathFailed, path, error, SystemErrorText(error)};
    return false;
}

CInstallResult CTreeCopier::Failure() const {
    // A step that gave up without a failure of its own was ended by a stop.
    return m_failure.Succeeded() ? InstallFailure(InstallCause::Stopped) : m_failure;
}

// The folder at target as the copy may use it: made when missing, refused when it is a link (unless the
// caller named it so) or no folder.
bool CTreeCopier::OpenTargetFolder(const QString& target, bool followLink) {
    struct stat info {};
    const bool exists =
        followLink ? stat(QFile::encodeName(target).constData(), &info) == 0 : LinkStatus(target, &info);
    if (exists) {
        if (S_ISLNK(info.st_mode))
            return Fail(InstallCause::LinkInTheWay, target);
        if (!S_ISDIR(info.st_mode))
            return Fail(InstallCause::InTheWayOfFolder, target);
        return true;
    }
    if (mkdir(QFile::encodeName(target).constData(), 0777) != 0) {
        int error = errno;
        // The folder above may have gone meanwhile with an undone copy (see RemakeFoldersOf).
        if (error == ENOENT && RemakeFoldersOf(target))
            error = mkdir(QFile::encodeName(target).constData(), 0777) == 0 ? 0 : errno;
        if (error != 0)
            return FailOn(target, error);
    }
    m_madeFolders.append(target);
    return true;
}

// Another copy onto the same card (the row before, read back meanwhile) that failed takes back the folders it
// made while they are empty, and this copy may have found one of them before it wrote its first file or
// folder there:
// the folders that went are made again, as this copy's own. False when none was missing.
bool CTreeCopier::RemakeFoldersOf(const QString& path) {
    QStringList missing;
    for (QString folder = QFileInfo(path).path();
         folder.size() > m_target.size() && !QFileInfo(folder).isDir(); folder = QFileInfo(folder).path())
        missing.prepend(folder);
    if (missing.isEmpty())
        return false;
    for (const QString& folder : std::as_const(missing)) {
        if (!OpenTargetFolder(folder, false))
            return false;
    }
    return true;
}

bool CTreeCopier::WriteTree(const QString& source, const QString& target) {
    m_target = target;
    m_largestFile = LargestFileOnVolume(target);
    // The target itself is the folder the caller chose (a card root may be reached through a link).
    return Survey(source, target) && OpenTargetFolder(target, true) && WriteFolder(source, target, QString());
}

bool CTreeCopier::Survey(const QString& source, const QString& target) {
    for (const QString& name : FolderEntries(source)) {
        const QString sourcePath = source + QLatin1Char('/') + name;
        const QString targetPath = target + QLatin1Char('/') + name;
        struct stat info {};
        if (!LinkStatus(sourcePath, &info))
            return FailOn(sourcePath, errno);
        if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode))
            continue;
        if (!IsCardFileName(name))
            return Fail(InstallCause::NameRefused, targetPath);
        if (S_ISREG(info.st_mode) && m_largestFile && uint64_t(info.st_size) > m_largestFile)
            return Fail(InstallCause::TooLarge, targetPath, EFBIG);
        if (S_ISDIR(info.st_mode) && !Survey(sourcePath, targetPath))
            return false;
    }
    return true;
}

bool CTreeCopier::WriteFolder(const QString& source, const QString& target, const QString& relativeFolder) {
    if (!relativeFolder.isEmpty() && !OpenTargetFolder(target, false))
        return false;
    // The names the target holds, as the card matches them; an exact match goes first.
    const QStringList targetNames = FolderEntries(target);
    const QSet<QString> exactNames(targetNames.cbegin(), targetNames.cend());
    QHash<QString, QString> existing;
    for (const QString& name : targetNames)
        existing.insert(FoldedCardName(name), name);
    for (const QString& name : CardEntriesOf(source)) {
        if (!m_control.Proceed())
            return false;
        const QString sourcePath = source + QLatin1Char('/') + name;
        const QString targetName =
            exactNames.contains(name) ? name : existing.value(FoldedCardName(name), name);
        // Source folders that differ only in letter case are one folder on the card: the later ones go
        // where the first went.
        existing.insert(FoldedCardName(name), targetName);
        const QString targetPath = target + QLatin1Char('/') + targetName;
        const QString relativePath =
            relativeFolder.isEmpty() ? name : relativeFolder + QLatin1Char('/') + name;
        struct stat info {};
        if (!LinkStatus(sourcePath, &info))
            return FailOn(sourcePath, errno);
        // Links of the source are neither followed nor copied: a link in a package could point anywhere on
        // the computer, and the card's file system keeps none.
        const bool written = S_ISDIR(info.st_mode)   ? WriteFolder(sourcePath, targetPath, relativePath)
                             : S_ISREG(info.st_mode) ? WriteFile(sourcePath, targetPath, relativePath)
                                                     : true;
        if (!written)
            return false;
    }
    return true;
}

bool CTreeCopier::WriteFile(const QString& source, const QString& target, const QString& relativePath) {
    struct stat existing {};
    if (LinkStatus(target, &existing) && !S_ISREG(existing.st_mode))
        return Fail(S_ISLNK(existing.st_mode) ? InstallCause::LinkInTheWay : InstallCause::InTheWayOfFile,
                    target);
    const int input = open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (input < 0 || fstat(input, &info) != 0) {
        const int error = errno;
        if (input >= 0)
            close(input);
        return FailOn(source, error);
    }
    const StagedFile file{NameBeside(target, ".zelka-new"), target};
    int output = ReplaceFileForWriting(file.temporary);
    int openError = errno;
    if (output < 0 && openError == ENOENT && RemakeFoldersOf(file.temporary)) {
        output = ReplaceFileForWriting(file.temporary);
        openError = errno;
    }
    if (output < 0) {
        const int error = openError;
        close(input);
        return FailOn(target, error);
    }
    QVector<StagedFile>& files = m_copyLast && m_copyLast(relativePath) ? m_heldBack : m_written;
    files.append(file);
    m_places.insert(FoldedCardName(target));
    CFileDigest digest;
    bool copied = CopyContent(input, output, digest);
    int error = errno;
    files.last().digest = digest.Value();
    files.last().size = digest.Size();
    // A card's file system may not keep modes; that is no failure of the copy.
    if (copied)
        fchmod(output, CopiedFileMode(info.st_mode));
    if (close(output) != 0 && copied) {
        copied = false;
        error = errno;
    }
    files.last().times[0] = info.st_atim;
    files.last().times[1] = info.st_mtim;
    close(input);
    if (!copied && m_control.StopRequested())
        return false;
    return copied || FailOn(target, error);
}

bool CTreeCopier::CopyContent(int input, int output, CFileDigest& digest) {
    std::vector<char>& buffer = m_buffer;
    // One buffer for the whole tree, made on first use: a card's trees hold thousands of small files.
    buffer.resize(size_t(kCopyBufferSize));
    for (;;) {
        if (!m_control.Proceed())
            return false;
        const ssize_t count = read(input, buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return count == 0;
        digest.Add(buffer.data(), count);
        if (!WriteAll(output, buffer.data(), count))
            return false;
    }
}

bool CTreeCopier::ReadBack(const QString& target) {
    QElapsedTimer clock;
    clock.start();
    const bool flushed = FlushVolumeOf(target);
    const int error = errno;
    m_flushSeconds += double(clock.nsecsElapsed()) / 1e9;
    if (!flushed)
        return FailOn(target, error);
    clock.restart();
    bool matched = true;
    for (const QVector<StagedFile>* files : {&m_written, &m_heldBack}) {
        for (auto file = files->cbegin(); matched && file != files->cend(); ++file)
            matched = ReadBackFile(*file);
    }
    m_readBackSeconds += double(clock.nsecsElapsed()) / 1e9;
    return matched;
}

bool CTreeCopier::ReadBackFile(const StagedFile& file) {
    const CReadBack readBack = ReadBackFromMedium(file.temporary);
    if (m_control.StopRequested())
        return false;
    // The failure is told of the file's place, not of the name it waits under.
    if (!readBack.result.Succeeded()) {
        if (m_failure.Succeeded()) {
            m_failure = readBack.result;
            m_failure.item = file.target;
        }
        return false;
    }
    if (readBack.size != file.size || readBack.digest != file.digest)
        return Fail(InstallCause::NotReadBack, file.target);
    return true;
}

bool CTreeCopier::PutInPlace() {
    for (QVector<StagedFile>* files : {&m_written, &m_heldBack}) {
        while (!files->isEmpty()) {
            if (!PlaceFile(files->first()))
                return false;
            files->removeFirst();
        }
    }
    return true;
}

// A rename over the place would lose the file it replaces, which a failure after it must put back: that file
// moves aside first. A killed copy may have left one there already, which the move replaces.
bool CTreeCopier::PlaceFile(const StagedFile& file) {
    PlacedFile placed{file.target, NameBeside(file.target, ".zelka-old")};
    struct stat existing {};
    placed.replacedOne = LinkStatus(file.target, &existing);
    if (placed.replacedOne && !RenameFile(file.target, placed.replaced))
        return FailOn(file.target, errno);
    if (!RenameFile(file.temporary, file.target)) {
        const int error = errno;
        if (placed.replacedOne)
            RenameFile(placed.replaced, file.target);
        return FailOn(file.target, error);
    }
    // The times go on by name once the file has its place: FUSE drivers stamp a file with the moment they
    // write it out (on close, or when one of them renames it) over any time set before, and some take a
    // left-out access time for "now" for both. FAT keeps the last-write time to 2 s.
    utimensat(AT_FDCWD, QFile::encodeName(file.target).constData(), file.times, AT_SYMLINK_NOFOLLOW);
    m_placed.append(placed);
    return true;
}

bool CTreeCopier::FlushPlacedFiles(const QString& target) {
    QElapsedTimer clock;
    clock.start();
    const bool flushed = FlushVolumeOf(target);
    const int error = errno;
    m_flushSeconds += double(clock.nsecsElapsed()) / 1e9;
    return flushed || FailOn(target, error);
}

void CTreeCopier::DropReplacedFiles() {
    for (const PlacedFile& placed : std::as_const(m_placed)) {
        struct stat existing {};
        if (LinkStatus(placed.replaced, &existing))
            RemoveFile(placed.replaced);
    }
    m_placed.clear();
}

void CTreeCopier::Undo() {
    // The last placed first: a marker goes before the files it stands for.
    for (auto placed = m_placed.crbegin(); placed != m_placed.crend(); ++placed) {
        if (placed->replacedOne)
            RenameFile(placed->replaced, placed->target);
        else
            RemoveFile(placed->target);
    }
    m_placed.clear();
    for (const QVector<StagedFile>* files : {&m_written, &m_heldBack}) {
        for (const StagedFile& file : *files)
            RemoveFile(file.temporary);
    }
    m_written.clear();
    m_heldBack.clear();
    // The deepest first; a folder that holds anything else stays.
    for (auto folder = m_madeFolders.crbegin(); folder != m_madeFolders.crend(); ++folder)
        rmdir(QFile::encodeName(*folder).constData());
    m_madeFolders.clear();
}

namespace {

uint64_t TreeSize(const QString& folder) {
    uint64_t total = 0;
    const QStringList names = FolderEntries(folder);
    for (const QString& name : names) {
        struct stat info {};
        const QString path = folder + QLatin1Char('/') + name;
        if (!LinkStatus(path, &info))
            continue;
        if (S_ISREG(info.st_mode))
            total += uint64_t(info.st_size);
        else if (S_ISDIR(info.st_mode) && !name.startsWith(QLatin1Char('.')))
            total += TreeSize(path);
    }
    return total;
}

void CollectPlaces(const QString& source, const QString& target, QSet<QString>& places) {
    for (const QString& name : FolderEntries(source)) {
        const QString path = source + QLatin1Char('/') + name;
        struct stat info {};
        if (!LinkStatus(path, &info))
            continue;
        if (S_ISDIR(info.st_mode))
            CollectPlaces(path, target + QLatin1Char('/') + name, places);
        else if (S_ISREG(info.st_mode))
            places.insert(FoldedCardName(target + QLatin1Char('/') + name));
    }
}

// Removes the folder with everything below it that can go; true when the folder itself is gone. The first
// path that stayed goes into failure, with the system's error number.
bool RemoveTree(const QString& folder, CInstallResult& failure) {
    const auto stayed = [&failure](const QString& path) {
        const int error = errno;
        if (failure.Succeeded())
            failure = InstallFailure(InstallCause::PathFailed, path, error);
    };
    const QStringList names = FolderEntries(folder);
    for (const QString& name : names) {
        const QString path = folder + QLatin1Char('/') + name;
        struct stat info {};
        if (!LinkStatus(path, &info))
            continue;
        // A link is removed as itself, never followed.
        if (S_ISDIR(info.st_mode))
            RemoveTree(path, failure);
        else if (!RemoveFile(path))
            stayed(path);
    }
    if (rmdir(QFile::encodeName(folder).constData()) == 0)
        return true;
    stayed(folder);
    return false;
}

} // namespace

CInstallResult RemoveFolderTree(const QString& folder) {
    if (folder.isEmpty())
        return InstallFailure(InstallCause::Unexplained);
    CInstallResult failure;
    return RemoveTree(WithoutTrailingSeparators(folder), failure) ? CInstallResult{} : failure;
}

CStagedCopy::CStagedCopy() = default;

CStagedCopy::~CStagedCopy() {
    if (m_copier)
        m_copier->Undo();
}

CStagedCopy::CStagedCopy(CStagedCopy&&) noexcept = default;

CInstallResult CStagedCopy::Write(const QString& source, const QString& target,
                                  const CopyLastPredicate& copyLast) {
    m_failure = InstallFailure(InstallCause::Unexplained);
    if (m_copier)
        m_copier->Undo();
    m_copier.reset();
    if (source.isEmpty() || target.isEmpty())
        return m_failure;
    auto copier = std::make_unique<CTreeCopier>(copyLast);
    if (copier->WriteTree(WithoutTrailingSeparators(source), WithoutTrailingSeparators(target))) {
        m_copier = std::move(copier);
        return {};
    }
    copier->Undo();
    m_failure = copier->Failure();
    return m_failure;
}

const QSet<QString>& CStagedCopy::Places() const {
    static const QSet<QString> none;
    return m_copier ? m_copier->Places() : none;
}

CTreeCopy CStagedCopy::Finish(CopyCheck check) {
    CTreeCopy outcome;
    if (!m_copier) {
        outcome.result = m_failure;
        return outcome;
    }
    const std::unique_ptr<CTreeCopier> copier = std::move(m_copier);
    const QString& target = copier->Target();
    const bool readBack = check == CopyCheck::ReadBack;
    QElapsedTimer placing;
    const auto putInPlace = [&] {
        placing.start();
        const bool placed = copier->PutInPlace();
        outcome.placeSeconds = double(placing.nsecsElapsed()) / 1e9;
        return placed;
    };
    const bool complete = (!readBack || copier->ReadBack(target)) && putInPlace() &&
                          (!readBack || copier->FlushPlacedFiles(target));
    outcome.flushSeconds = copier->FlushSeconds();
    outcome.readBackSeconds = copier->ReadBackSeconds();
    if (complete) {
        copier->DropReplacedFiles();
    } else {
        copier->Undo();
        outcome.result = copier->Failure();
    }
    return outcome;
}

CTreeCopy CopyFolderTree(const QString& source, const QString& target, const CopyLastPredicate& copyLast,
                         CopyCheck check) {
    CStagedCopy copy;
    static_cast<void>(copy.Write(source, target, copyLast));
    return copy.Finish(check);
}

QSet<QString> CardPlacesOf(const QString& source, const QString& target) {
    QSet<QString> places;
    if (!source.isEmpty() && !target.isEmpty())
        CollectPlaces(WithoutTrailingSeparators(source), WithoutTrailingSeparators(target), places);
    return places;
}

uint64_t FolderSize(const QString& folder) {
    if (folder.isEmpty())
        return 0;
    return TreeSize(WithoutTrailingSeparators(folder));
}

uint64_t FreeSpaceOnCard(const QString& cardRoot) {
    return g_freeSpaceQuery ? g_freeSpaceQuery(cardRoot) : FreeBytesForCaller(cardRoot);
}

void SetFreeSpaceQueryForTesting(FreeSpaceQuery query) {
    g_freeSpaceQuery = query;
}
