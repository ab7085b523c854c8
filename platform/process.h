#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <thread>

// Programs are always started with an argument vector, never through a shell, so that no outside text can
// change what runs. Standard input, output and error go to /dev/null.

// Runs arguments[0] with the rest as its arguments and waits for it. Returns its exit status, or -1 when it
// could not be started or did not exit normally. While the calling thread's task is paused the program is
// held still; a stop request ends it (TaskControlOfThisThread).
int RunProcessAndWait(const QStringList& arguments);

// Starts arguments[0] in a session of its own and returns at once; the new process is not our child, so
// nobody needs to wait for it. False when it could not be started.
bool StartDetachedProcess(const QStringList& arguments);

// The full path of the running program file.
QString RunningProgramPath();

// SIGINT (Ctrl-C), SIGTERM and SIGHUP (the terminal closed) end both programs the way closing the desktop
// program's window does: every running task is asked to stop (RequestStopOfEveryTask), which ends the
// transfer, extraction or copy at work within a second and keeps nothing half-done; the program then waits
// for the tasks to end before it exits. A second signal ends the program at once.
//
// The signals are taken by a thread of their own (sigwait), where the stop can be asked for with the
// program's ordinary locks and conditions, which a signal handler could not touch. SIGPIPE is ignored: output
// cut short by a closed pipe fails quietly instead of killing an update half-way.
class CStopSignals {
public:
    // Blocks the signals for the whole process: call it first thing in main, before any thread exists, so
    // that every thread inherits the mask and only the signal thread takes them.
    static void BlockInEveryThread();

    // Starts the signal thread. onStop runs on it when the first signal arrives (to tell the user, or to hand
    // the end to the program's event loop).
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
