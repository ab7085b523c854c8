#pragma once

#include <QString>

// A system-wide named mutex: an exclusive flock on <runtime dir>/<name>.lock. The kernel drops the lock when
// the holder ends, even on a crash, so "the mutex exists" means exactly "another process holds it".
// Runtime dir: $XDG_RUNTIME_DIR when set, else the private temporary folder.
class CNamedMutex {
public:
    enum class Result { Acquired, AlreadyExists, Failed };

    CNamedMutex() = default;
    ~CNamedMutex();
    CNamedMutex(const CNamedMutex&) = delete;
    CNamedMutex& operator=(const CNamedMutex&) = delete;

    // Takes the mutex without waiting. AlreadyExists: another holder has it. Failed: the lock file could not
    // be opened at all.
    Result Acquire(const QString& name);
    void Release();
    bool IsHeld() const { return m_descriptor >= 0; }

    // The lock file that stands for the mutex name.
    static QString LockFilePath(const QString& name);

private:
    int m_descriptor = -1;
};
