// The definitions below take the place of the C library's calls of the same names; the fortified and
// large-file variants of its declarations would rename them, and its first header decides which it gives.
#undef _FORTIFY_SOURCE
#undef _FILE_OFFSET_BITS

#include "support/system_call_faults.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <sys/types.h>
#include <unistd.h>

namespace {

// Atomic because the replaced calls read these without a lock, from whichever thread makes them.
std::atomic<bool> g_refuseDirectReads{false};
std::atomic<int> g_adviceAnswer{-1};
// Guards the flush counter and the hook below, neither of which can be read or changed atomically
// as it is used here.
std::mutex g_flushMutex;
int g_flushesBeforeFailure = -1;
std::function<void()> g_afterFlush;

// RTLD_NEXT searches the libraries loaded after this program, so it finds the C library's
// function. Calling the name directly would come back to the definition in this file and recurse
// without end.
template <typename Function> Function Next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

using OpenFunction = int (*)(const char*, int, ...);
using CheckedOpenFunction = int (*)(const char*, int);
using AdviceFunction = int (*)(int, off_t, off_t, int);
using Advice64Function = int (*)(int, off64_t, off64_t, int);
using FlushFunction = int (*)(int);

// Sets errno itself, since the callers then return -1 without reaching the C library.
bool RefusedOpen(int flags) {
    if ((flags & O_DIRECT) && g_refuseDirectReads) {
        errno = EINVAL;
        return true;
    }
    return false;
}

// The third argument exists only when a file may be created; reading it otherwise is undefined.
// O_TMPFILE shares a bit with O_DIRECTORY, so the whole mask is compared, or opening a plain
// directory would count as creating a file.
mode_t ModeArgument(int flags, va_list arguments) {
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode_t(va_arg(arguments, int)) : 0;
}

// With a start value of 2, two calls count down 2 to 1 to 0 and succeed; the third and later ones
// fail, because 0 is never counted down further.
bool FlushFails() {
    const std::lock_guard<std::mutex> lock(g_flushMutex);
    if (g_flushesBeforeFailure < 0)
        return false;
    if (g_flushesBeforeFailure == 0)
        return true;
    --g_flushesBeforeFailure;
    return false;
}

// Hands out a copy so that the hook runs with the mutex free. A hook that sets new faults or calls
// syncfs would otherwise deadlock.
std::function<void()> AfterFlush() {
    const std::lock_guard<std::mutex> lock(g_flushMutex);
    return g_afterFlush;
}

} // namespace

// Replaces all four settings, so a fault not named in the new value is switched off.
void SetSystemCallFaults(const CSystemCallFaults& faults) {
    g_refuseDirectReads = faults.refuseDirectReads;
    g_adviceAnswer = faults.adviceAnswer;
    const std::lock_guard<std::mutex> lock(g_flushMutex);
    g_flushesBeforeFailure = faults.flushesBeforeFailure;
    g_afterFlush = faults.afterFlush;
}

extern "C" {

int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeArgument(flags, arguments);
    va_end(arguments);
    static const auto next = Next<OpenFunction>("open");
    // The lookup is done once, on the first call. A mode of 0 is passed on when the caller gave
    // none, and the C library ignores it for such flags.
    return RefusedOpen(flags) ? -1 : next(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeArgument(flags, arguments);
    va_end(arguments);
    static const auto next = Next<OpenFunction>("open64");
    return RefusedOpen(flags) ? -1 : next(path, flags, mode);
}

// What a fortified open without a mode comes to.
int __open_2(const char* path, int flags) {
    static const auto next = Next<CheckedOpenFunction>("__open_2");
    return RefusedOpen(flags) ? -1 : next(path, flags);
}

int __open64_2(const char* path, int flags) {
    static const auto next = Next<CheckedOpenFunction>("__open64_2");
    return RefusedOpen(flags) ? -1 : next(path, flags);
}

int posix_fadvise(int descriptor, off_t offset, off_t length, int advice) noexcept {
    static const auto next = Next<AdviceFunction>("posix_fadvise");
    // Read once, so the value tested is the value returned even if another thread changes it. The
    // answer is the error number itself, as posix_fadvise reports errors by its result and not
    // through errno.
    const int answer = g_adviceAnswer;
    return answer >= 0 ? answer : next(descriptor, offset, length, advice);
}

int posix_fadvise64(int descriptor, off64_t offset, off64_t length, int advice) noexcept {
    static const auto next = Next<Advice64Function>("posix_fadvise64");
    const int answer = g_adviceAnswer;
    return answer >= 0 ? answer : next(descriptor, offset, length, advice);
}

int syncfs(int descriptor) noexcept {
    static const auto next = Next<FlushFunction>("syncfs");
    // Decided before the real call, so a failing flush writes nothing out on its own account.
    if (FlushFails()) {
        errno = EIO;
        return -1;
    }
    const int result = next(descriptor);
    if (result == 0) {
        if (const std::function<void()> afterFlush = AfterFlush())
            afterFlush();
    }
    return result;
}

} // extern "C"
