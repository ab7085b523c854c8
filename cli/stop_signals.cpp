/*
 * Blocks the stop signals in every thread and takes them on one dedicated thread, which passes the
 * first on as a stop request and ends the process on the second.
 */
#include "cli/stop_signals.h"

#include "platform/task_control.h"

#include <csignal>
#include <pthread.h>
#include <unistd.h>

namespace {

// SIGUSR2 wakes the signal thread when the program ends; it means nothing otherwise.
sigset_t WaitedSignals() {
    sigset_t signalSet;
    sigemptyset(&signalSet);
    sigaddset(&signalSet, SIGINT);
    sigaddset(&signalSet, SIGTERM);
    sigaddset(&signalSet, SIGUSR2);
    return signalSet;
}

} // namespace

void CStopSignals::BlockInEveryThread() {
    const sigset_t signalSet = WaitedSignals();
    pthread_sigmask(SIG_BLOCK, &signalSet, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

CStopSignals::CStopSignals(std::function<void()> onStop) : m_onStop(std::move(onStop)) {
    m_thread = std::thread([this] { Wait(); });
}

CStopSignals::~CStopSignals() {
    // Set before the wake-up signal: the thread ignores SIGUSR2 while this is false, and the join
    // would then wait forever.
    m_ending = true;
    pthread_kill(m_thread.native_handle(), SIGUSR2);
    m_thread.join();
}

void CStopSignals::Wait() {
    const sigset_t signalSet = WaitedSignals();
    for (;;) {
        int number = 0;
        if (sigwait(&signalSet, &number) != 0)
            continue;
        if (number == SIGUSR2) {
            if (m_ending)
                return;
            continue;
        }
        // The exit status follows the shell convention, 130 for SIGINT and 143 for SIGTERM; _exit
        // runs no destructors.
        if (m_received.load() != 0)
            _exit(128 + number);
        m_received = number;
        RequestStopOfEveryTask();
        if (m_onStop)
            m_onStop();
    }
}
