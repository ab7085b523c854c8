#include "install/file_digest.h"

#include "platform/task_control.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <vector>
#include <xxhash.h>

namespace {

constexpr size_t kReadBackBufferSize = 1024 * 1024;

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

// Reads the file at path whole and digests it; with fromMedium, past the page cache (see ReadBackFromMedium).
CReadBack ReadAndDigest(const QString& path, bool fromMedium) {
    CReadBack readBack;
    const int input = open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (input < 0) {
        readBack.error = errno;
        return readBack;
    }
    if (fromMedium)
        posix_fadvise(input, 0, 0, POSIX_FADV_DONTNEED);
    CTaskControl& control = TaskControlOfThisThread();
    CFileDigest digest;
    std::vector<char> buffer(kReadBackBufferSize);
    for (;;) {
        if (!control.Proceed())
            break;
        const ssize_t count = read(input, buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            readBack.error = errno;
            break;
        }
        if (count == 0) {
            readBack.read = true;
            break;
        }
        digest.Add(buffer.data(), count);
    }
    // What was read back is not needed in memory again; the card's other files are.
    if (fromMedium)
        posix_fadvise(input, 0, 0, POSIX_FADV_DONTNEED);
    close(input);
    readBack.digest = digest.Value();
    readBack.size = digest.Size();
    return readBack;
}

} // namespace

CReadBack ReadBackFromMedium(const QString& path) {
    return ReadAndDigest(path, true);
}

CReadBack ReadFileDigest(const QString& path) {
    return ReadAndDigest(path, false);
}
