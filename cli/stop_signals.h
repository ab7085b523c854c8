#pragma once

#include <atomic>
#include <functional>
#include <thread>

// Ctrl-C (SIGINT) and SIGTERM stop zelka-update the way closing the desktop program stops it: every running
// task is asked to stop (RequestStopOfEveryTask), which ends the transfer, extraction or copy at work within
// a second and keeps nothing half-done. A second one ends the program at once.
//
// The signals are taken by a thread of their own (sigwait), where the stop can be asked for with the
// program's ordinary locks and conditions, which a signal handler could not touch. SIGPIPE is ignored: output
// cut short by a closed pipe fails quietly instead of killing an update half-way.
class CStopSignals {
public:
    // Blocks the two signals for the whole process: call it first thing in main, before any thread exists,
    // so that every thread inherits the mask.
    static void BlockInEveryThread();

    // Starts the signal thread. onStop runs on it when the first signal arrives (to tell the user).
    explicit CStopSignals(std::function<void()> onStop);
    ~CStopSignals();
    CStopSignals(const CStopSignals&) = delete;
    CStopSignals& operator=(const CStopSignals&) = delete;

    // The signal that asked for the stop, 0 when none came.
    int Received() const { return m_received.load(); }

private:
    void Wait();

    std::function<void()> m_onStop;
    std::atomic<int> m_received{0};
    std::atomic<bool> m_ending{false};
    std::thread m_thread;
};
