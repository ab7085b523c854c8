#pragma once

#include <functional>

// The system calls that decide whether a copy's read-back reaches the card, made to misbehave on demand for
// the test programs built with system_call_faults.cpp: its definitions of them come before the C library's
// in such a program, and hand every call they do not change on to the C library.
struct CSystemCallFaults {
    // Opening with O_DIRECT fails with EINVAL, as on a file system that does not take it.
    bool refuseDirectReads = false;
    // From 0 on: posix_fadvise does nothing and answers this, as where cached pages cannot be dropped.
    int adviceAnswer = -1;
    // From 0 on: that many more calls of syncfs succeed, and the ones after fail with EIO.
    int flushesBeforeFailure = -1;
    // Runs after each call of syncfs that succeeded (while the flushed volume still holds what it wrote).
    std::function<void()> afterFlush;
};

// A default-made value lets every call through unchanged.
void SetSystemCallFaults(const CSystemCallFaults& faults);
