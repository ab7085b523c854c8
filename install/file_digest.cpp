#include "install/file_digest.h"

#include "platform/system_error.h"
#include "platform/task_control.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <linux/magic.h>
#include <memory>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>
#include <xxhash.h>

namespace {

// Large reads, so that the medium streams: the read-back reads every byte the copy wrote.
constexpr size_t kReadBackBufferSize = 4 * 1024 * 1024;
// O_DIRECT wants its buffer aligned to the device's logical block; a page is a multiple of every block size a
// card has.
constexpr size_t kDirectReadAlignment = 4096;

} // namespace

struct CFileDigest::State {
    XXH3_state_t* hash = XXH3_createState();
};

CFileDigest::CFileDigest() : m_state(new State) {
    XXH3_64bits_reset(m_state->hash);
}

CFileDigest::~CFileDigest() {
    XXH3_freeState(m_state->hash);
    delete m_state;
}

void CFileDigest::Add(const char* data, qint64 size) {
    XXH3_64bits_update(m_state->hash, data, size_t(size));
    m_size += size;
}

uint64_t CFileDigest::Value() const {
    return XXH3_64bits_digest(m_state->hash);
}

namespace {

enum class Reading { Done, Stopped, Failed, DirectRefused };

// Reads input from where it stands to its end into digest. Direct reads must start on a block boundary, so
// with direct the first short read ends the file; a refusal of the first direct read (EINVAL) tells that the
// file system does not take O_DIRECT after all.
Reading DigestToEnd(int input, bool direct, CFileDigest& digest, int& error) {
    // A small file gets a buffer of its size: a card's trees hold thousands of them.
    struct stat info {};
    size_t bufferSize = kReadBackBufferSize;
    if (fstat(input, &info) == 0 && info.st_size >= 0 && uint64_t(info.st_size) < kReadBackBufferSize)
        bufferSize = (size_t(info.st_size) / kDirectReadAlignment + 1) * kDirectReadAlignment;
    void* memory = nullptr;
    if (posix_memalign(&memory, kDirectReadAlignment, bufferSize) != 0) {
        error = ENOMEM;
        return Reading::Failed;
    }
    const std::unique_ptr<char, decltype(&free)> buffer(static_cast<char*>(memory), &free);
    CTaskControl& control = TaskControlOfThisThread();
    for (bool first = true;; first = false) {
        if (!control.Proceed())
            return Reading::Stopped;
        const ssize_t count = read(input, buffer.get(), bufferSize);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            error = errno;
            return direct && first && error == EINVAL ? Reading::DirectRefused : Reading::Failed;
        }
        if (count == 0)
            return Reading::Done;
        digest.Add(buffer.get(), count);
        if (direct && size_t(count) < bufferSize)
            return Reading::Done;
    }
}

int OpenForReading(const QString& path, int extraFlags) {
    return open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | extraFlags);
}

// A file system held in memory has no other medium to reach: what its pages hold is what it keeps.
bool LivesInMemory(int input) {
    struct statfs volume {};
    return fstatfs(input, &volume) == 0 && (volume.f_type == TMPFS_MAGIC || volume.f_type == RAMFS_MAGIC);
}

// Drops the file's cached pages and tells whether any stayed: 0 when none did, else the errno of the call
// that failed, or -1 when pages stayed (another program maps them, or the file system keeps them).
int DropCachedPages(int input) {
    const int advice = posix_fadvise(input, 0, 0, POSIX_FADV_DONTNEED);
    if (advice != 0)
        return advice;
    struct stat info {};
    if (fstat(input, &info) != 0)
        return errno;
    if (info.st_size == 0)
        return 0;
    const size_t length = size_t(info.st_size);
    void* mapping = mmap(nullptr, length, PROT_READ, MAP_SHARED, input, 0);
    if (mapping == MAP_FAILED)
        return errno;
    const size_t pageSize = size_t(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> resident((length + pageSize - 1) / pageSize);
    // mincore reports the page cache of a file mapping, not just this mapping's pages, for a file its caller
    // may write: the copy's own files.
    const bool asked = mincore(mapping, length, resident.data()) == 0;
    const int error = errno;
    munmap(mapping, length);
    if (!asked)
        return error;
    // Pages read in from now on come from the medium: only those that stayed could answer from memory.
    for (const unsigned char page : resident) {
        if (page & 1)
            return -1;
    }
    return 0;
}

CReadBack Failed(const QString& path, InstallCause cause, int error) {
    return {{cause, path, error, SystemErrorText(error)}};
}

// What reading the file at path came to; failed names the cause a failed reading has.
CReadBack Outcome(const QString& path, InstallCause failed, Reading reading, int error,
                  const CFileDigest& digest) {
    CReadBack readBack;
    if (reading == Reading::Stopped)
        readBack.result = InstallFailure(InstallCause::Stopped, path);
    else if (reading != Reading::Done)
        readBack.result = Failed(path, failed, error).result;
    readBack.digest = digest.Value();
    readBack.size = digest.Size();
    return readBack;
}

} // namespace

CReadBack ReadBackFromMedium(const QString& path) {
    int error = 0;
    // Reads through the page cache, emptied of the file first, keep the medium busy: the kernel reads ahead
    // of large sequential reads, where a direct read waits for each block it asks for.
    int input = OpenForReading(path, 0);
    if (input < 0)
        return Failed(path, InstallCause::NotReadBack, errno);
    const int dropped = LivesInMemory(input) ? 0 : DropCachedPages(input);
    if (dropped == 0) {
        posix_fadvise(input, 0, 0, POSIX_FADV_SEQUENTIAL);
        CFileDigest digest;
        const Reading reading = DigestToEnd(input, false, digest, error);
        close(input);
        return Outcome(path, InstallCause::NotReadBack, reading, error, digest);
    }
    close(input);
    // Pages that stayed in memory (another program maps them) are passed by direct reads, where the file
    // system takes them.
    input = OpenForReading(path, O_DIRECT);
    if (input >= 0) {
        CFileDigest digest;
        const Reading reading = DigestToEnd(input, true, digest, error);
        close(input);
        if (reading != Reading::DirectRefused)
            return Outcome(path, InstallCause::NotReadBack, reading, error, digest);
    } else if (errno != EINVAL) {
        return Failed(path, InstallCause::NotReadBack, errno);
    }
    return {InstallFailure(InstallCause::Unreachable, path, std::max(dropped, 0))};
}

CReadBack ReadFileDigest(const QString& path) {
    const int input = OpenForReading(path, 0);
    if (input < 0)
        return Failed(path, InstallCause::PathFailed, errno);
    int error = 0;
    CFileDigest digest;
    const Reading reading = DigestToEnd(input, false, digest, error);
    close(input);
    return Outcome(path, InstallCause::PathFailed, reading, error, digest);
}
