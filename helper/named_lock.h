#pragma once

#include <string>

// The helper's side of the system-wide named mutexes that the main program uses: an exclusive flock on
// <runtime dir>/<name>.lock, where the runtime dir is $XDG_RUNTIME_DIR when set, else the private
// temporary folder $TMPDIR (else /tmp) + "/zelka-update-<uid>/". Both programs must derive the same lock
// file from a name, or the helper would never see the main program. The kernel drops a lock when its
// holder ends, even on a crash, so a lock that is held means the holder still runs.
class CNamedLock {
public:
    enum class Result { Acquired, HeldElsewhere, Failed };

    CNamedLock() = default;
    ~CNamedLock();
    CNamedLock(const CNamedLock&) = delete;
    CNamedLock& operator=(const CNamedLock&) = delete;

    // Takes the lock without waiting. HeldElsewhere: another process holds it. Failed: the lock file could
    // not be opened or locked at all.
    Result Acquire(const std::string& name);
    void Release();

    // The lock file that stands for name; empty when no folder for it can be used.
    static std::string LockFilePath(const std::string& name);

private:
    int m_descriptor = -1;
};
