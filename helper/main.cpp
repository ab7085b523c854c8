// zelkaHelperUpdate: started by the main program when it quits with a new program file waiting in the
// staging folder. Waits until the main program has ended, then moves the new file over the old one. It prints
// nothing and reads no arguments but --version (the main program passes it the staged file's path, which only
// tells a reader of the process list what it is about); its exit status is 1 when another helper already
// runs, 0 otherwise.

#include "named_lock.h"
#include "program_swap.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

constexpr const char* kMainProgramLock = "bremHelperMutex";
constexpr const char* kHelperLock = "bremHelperUpdateMutex";

// The main program holds its lock for as long as it runs. A lock that cannot be probed at all tells
// nothing, and waiting for ever on it would help nobody, so only a lock held elsewhere keeps us waiting.
void WaitForMainProgramToEnd() {
    for (;;) {
        CNamedLock probe;
        if (probe.Acquire(kMainProgramLock) != CNamedLock::Result::HeldElsewhere)
            return;
        probe.Release();
        sleep(1);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("zelkaHelperUpdate (Zelka Update Utility) %s\n", ZELKA_VERSION);
        return 0;
    }
    CNamedLock ownLock;
    if (ownLock.Acquire(kHelperLock) != CNamedLock::Result::Acquired)
        return 1;
    WaitForMainProgramToEnd();
    // Give the ended main program a moment to let go of its file.
    sleep(1);
    ReplaceProgramFile(OwnProgramFolder());
    return 0;
}
