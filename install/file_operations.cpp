#include "install/file_operations.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

RemoveFileFunction g_removeFile = nullptr;
OpenForWritingFunction g_openForWriting = nullptr;
RenameFileFunction g_renameFile = nullptr;
WriteAllFunction g_writeAll = nullptr;
FlushVolumeFunction g_flushVolume = nullptr;

} // namespace

bool RemoveFileOnDisk(const QString& path) {
    return unlink(QFile::encodeName(path).constData()) == 0;
}

int OpenFileOnDiskForWriting(const QString& path) {
    // O_NOFOLLOW covers only the last part of the path: links among its parent folders are still
    // followed.
    return open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                0666);
}

bool RenameFileOnDisk(const QString& from, const QString& to) {
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

bool RenameFile(const QString& from, const QString& to) {
    return g_renameFile ? g_renameFile(from, to) : RenameFileOnDisk(from, to);
}

bool RemoveFile(const QString& path) {
    return g_removeFile ? g_removeFile(path) : RemoveFileOnDisk(path);
}

int OpenFileForWriting(const QString& path) {
    return g_openForWriting ? g_openForWriting(path) : OpenFileOnDiskForWriting(path);
}

int ReplaceFileForWriting(const QString& path) {
    struct stat info {};
    // lstat looks at a link itself, so even a dangling one is found and removed.
    if (lstat(QFile::encodeName(path).constData(), &info) == 0 && !RemoveFile(path))
        return -1;
    return OpenFileForWriting(path);
}

bool IsDiskRefusal(int error) {
    switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EROFS:
    case EIO:
    case EACCES:
    case EPERM:
    case EFBIG:
        return true;
    default:
        return false;
    }
}

bool WriteAll(int descriptor, const char* data, qint64 size) {
    return g_writeAll ? g_writeAll(descriptor, data, size) : WriteAllOnDisk(descriptor, data, size);
}

bool WriteAllOnDisk(int descriptor, const char* data, qint64 size) {
    while (size > 0) {
        // A short write moves the window on: of 10 bytes with 4 taken, the next pass offers the
        // remaining 6.
        const ssize_t step = write(descriptor, data, size_t(size));
        if (step < 0 && errno == EINTR)
            continue;
        if (step <= 0) {
            // A write of 0 sets no errno, so EIO stands in, which IsDiskRefusal counts as the
            // disk's fault.
            if (step == 0)
                errno = EIO;
            return false;
        }
        data += step;
        size -= step;
    }
    return true;
}

bool FlushVolumeOf(const QString& folder) {
    return g_flushVolume ? g_flushVolume(folder) : FlushVolumeOnDisk(folder);
}

bool FlushVolumeOnDisk(const QString& folder) {
    const int descriptor = open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    const bool flushed = syncfs(descriptor) == 0;
    const int error = errno;
    close(descriptor);
    errno = error;
    return flushed;
}

void SetFileOperationsForTesting(RemoveFileFunction removeFile, OpenForWritingFunction openForWriting,
                                 RenameFileFunction renameFile, WriteAllFunction writeAll,
                                 FlushVolumeFunction flushVolume) {
    g_removeFile = removeFile;
    g_openForWriting = openForWriting;
    g_renameFile = renameFile;
    g_writeAll = writeAll;
    g_flushVolume = flushVolume;
}
