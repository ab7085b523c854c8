#include "install/folder_operations.h"

#include "core/globals.h"
#include "install/file_operations.h"
#include "platform/card_drive.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QVector>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr qint64 kCopyBufferSize = 1024 * 1024;

FreeSpaceQuery g_freeSpaceQuery = nullptr;

QString WithoutTrailingSeparators(QString path) {
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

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

// Copies one file whole, with its last-write time and permission bits; a file that did not arrive whole is
// removed again.
bool CopyOneFile(const QString& source, const QString& target) {
    const int input = open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
    if (input < 0)
        return false;
    struct stat info {};
    const int output = fstat(input, &info) == 0 ? ReplaceFileForWriting(target) : -1;
    if (output < 0) {
        close(input);
        return false;
    }
    std::vector<char> buffer(kCopyBufferSize);
    bool copied = true;
    for (;;) {
        const ssize_t count = read(input, buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            copied = count == 0;
            break;
        }
        if (!WriteAll(output, buffer.data(), count)) {
            copied = false;
            break;
        }
    }
    if (copied) {
        const timespec times[2] = {{0, UTIME_OMIT}, info.st_mtim};
        futimens(output, times);
        // A card's file system may not keep permission bits; that is no failure of the copy.
        fchmod(output, info.st_mode & 0777);
    }
    copied = close(output) == 0 && copied;
    close(input);
    if (!copied)
        RemoveFile(target);
    return copied;
}

struct HeldBackFile {
    QString source;
    QString target;
};

// Copies the tree below source into target; files that copyLast names are collected in heldBack instead.
bool CopyTree(const QString& source, const QString& target, const QString& relativeFolder,
              const CopyLastPredicate& copyLast, QVector<HeldBackFile>& heldBack) {
    const QByteArray nativeTarget = QFile::encodeName(target);
    bool everyFileArrived = mkdir(nativeTarget.constData(), 0777) == 0 || errno == EEXIST;
    const QStringList names = FolderEntries(source);
    for (const QString& name : names) {
        const QString sourcePath = source + QLatin1Char('/') + name;
        const QString targetPath = target + QLatin1Char('/') + name;
        const QString relativePath =
            relativeFolder.isEmpty() ? name : relativeFolder + QLatin1Char('/') + name;
        struct stat info {};
        if (!LinkStatus(sourcePath, &info)) {
            everyFileArrived = false;
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            everyFileArrived =
                CopyTree(sourcePath, targetPath, relativePath, copyLast, heldBack) && everyFileArrived;
            continue;
        }
        // Links are neither followed nor copied: a link in a package could point anywhere on the computer,
        // and the card's file system keeps none.
        if (!S_ISREG(info.st_mode))
            continue;
        if (copyLast && copyLast(relativePath))
            heldBack.append({sourcePath, targetPath});
        else
            everyFileArrived = CopyOneFile(sourcePath, targetPath) && everyFileArrived;
    }
    return everyFileArrived;
}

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

bool RemoveTree(const QString& folder) {
    const QStringList names = FolderEntries(folder);
    for (const QString& name : names) {
        const QString path = folder + QLatin1Char('/') + name;
        struct stat info {};
        if (!LinkStatus(path, &info))
            continue;
        // A link is removed as itself, never followed.
        if (S_ISDIR(info.st_mode))
            RemoveTree(path);
        else
            RemoveFile(path);
    }
    return rmdir(QFile::encodeName(folder).constData()) == 0;
}

} // namespace

bool RemoveFolderTree(const QString& folder) {
    if (folder.isEmpty())
        return false;
    return RemoveTree(WithoutTrailingSeparators(folder));
}

bool CopyFolderTree(const QString& source, const QString& target, bool* everyFileArrived,
                    const CopyLastPredicate& copyLast) {
    if (source.isEmpty()) {
        if (everyFileArrived)
            *everyFileArrived = false;
        return false;
    }
    QVector<HeldBackFile> heldBack;
    bool arrived = CopyTree(WithoutTrailingSeparators(source), WithoutTrailingSeparators(target), QString(),
                            copyLast, heldBack);
    // The held-back files go only onto a tree that arrived whole.
    for (const HeldBackFile& file : heldBack) {
        if (!arrived)
            break;
        arrived = CopyOneFile(file.source, file.target);
    }
    if (everyFileArrived)
        *everyFileArrived = arrived;
    return true;
}

uint64_t FolderSize(const QString& folder) {
    if (folder.isEmpty())
        return 0;
    return TreeSize(WithoutTrailingSeparators(folder));
}

uint64_t FreeSpaceOnCard() {
    return g_freeSpaceQuery ? g_freeSpaceQuery(g_sdCardRoot) : FreeBytesForCaller(g_sdCardRoot);
}

void SetFreeSpaceQueryForTesting(FreeSpaceQuery query) {
    g_freeSpaceQuery = query;
}
