#pragma once

#include <QString>

// How taking a lock (CNamedMutex, CFolderLock) without waiting ended.
enum class LockResult {
    Acquired,
    HeldElsewhere, // another holder has it
    Failed,        // the lock could not be tried at all
};

// A system-wide named mutex: an exclusive flock on <runtime dir>/<name>.lock. The kernel drops the lock when
// the holder ends, even on a crash, so "the mutex exists" means exactly "another process holds it".
// Runtime dir: $XDG_RUNTIME_DIR when set, else the private temporary folder.
class CNamedMutex {
public:
    CNamedMutex() = default;
    ~CNamedMutex();
    CNamedMutex(const CNamedMutex&) = delete;
    CNamedMutex& operator=(const CNamedMutex&) = delete;

    // Takes the mutex without waiting. HeldElsewhere: another holder has it. Failed: the lock file could not
    // be opened at all.
    LockResult Acquire(const QString& name);
    void Release();
    bool IsHeld() const { return m_descriptor >= 0; }

    // The lock file that stands for the mutex name.
    static QString LockFilePath(const QString& name);

private:
    int m_descriptor = -1;
};

// An exclusive flock on a folder itself: whoever holds it is changing what lies below the folder. The lock is
// keyed on the folder, not on a name in a folder that an environment variable chooses, so two runs with any
// environments exclude each other wherever they would change the same files; and nothing is written into
// the folder for it. The kernel drops it when the holder ends, even on a crash.
class CFolderLock {
public:
    CFolderLock() = default;
    ~CFolderLock();
    CFolderLock(const CFolderLock&) = delete;
    CFolderLock& operator=(const CFolderLock&) = delete;

    // Takes the lock of folder without waiting. HeldElsewhere: another holder has it. Failed: the folder
    // cannot be opened, or its file system takes no locks.
    LockResult Acquire(const QString& folder);
    void Release();
    bool IsHeld() const { return m_descriptor >= 0; }

private:
    int m_descriptor = -1;
};
