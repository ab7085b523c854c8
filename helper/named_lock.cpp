/*
 * Maps a lock name to a file path and takes a non-blocking flock on that file. The path helpers
 * return an empty string when no folder is usable, and Acquire turns that into Failed. The open
 * descriptor is the lock: it stays in m_descriptor from a successful Acquire until Release,
 * another Acquire or the destructor closes it.
 */
#include "named_lock.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string EnvironmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::string BaseTempFolder() {
    std::string base = EnvironmentValue("TMPDIR");
    if (base.empty())
        base = "/tmp";
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    return base;
}

// The same private folder the main program uses: made with mode 0700 on first use, and refused when it is
// a symbolic link, not a folder, or someone else's, because a shared /tmp would let another user plant or
// hold our lock files.
std::string PrivateTempFolder() {
    const std::string folder = BaseTempFolder() + "/zelka-update-" + std::to_string(geteuid());
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return std::string();
    struct stat info {};
    // lstat looks at the entry itself; stat would follow a link and hide it from the S_ISLNK test.
    if (lstat(folder.c_str(), &info) != 0 || S_ISLNK(info.st_mode) || !S_ISDIR(info.st_mode) ||
        info.st_uid != geteuid())
        return std::string();
    // A folder left at 0755 gives 055 here, so it is narrowed to 0700 before use.
    if ((info.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0)
        return std::string();
    return folder + '/';
}

} // namespace

CNamedLock::~CNamedLock() {
    Release();
}

std::string CNamedLock::LockFilePath(const std::string& name) {
    std::string folder = EnvironmentValue("XDG_RUNTIME_DIR");
    if (folder.empty())
        folder = PrivateTempFolder();
    if (folder.empty())
        return std::string();
    if (folder.back() != '/')
        folder += '/';
    return folder + name + ".lock";
}

CNamedLock::Result CNamedLock::Acquire(const std::string& name) {
    // One object holds at most one lock, and after a failed call it holds none.
    Release();
    const std::string path = LockFilePath(name);
    if (path.empty())
        return Result::Failed;
    const int descriptor = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0)
        return Result::Failed;
    int status;
    do {
        status = flock(descriptor, LOCK_EX | LOCK_NB);
    } while (status != 0 && errno == EINTR);
    if (status != 0) {
        // errno is read before close, which may overwrite it.
        const bool heldElsewhere = errno == EWOULDBLOCK;
        close(descriptor);
        return heldElsewhere ? Result::HeldElsewhere : Result::Failed;
    }
    m_descriptor = descriptor;
    return Result::Acquired;
}

void CNamedLock::Release() {
    if (m_descriptor >= 0) {
        close(m_descriptor);
        m_descriptor = -1;
    }
}
