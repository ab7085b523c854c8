#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// Non-zero once the process was asked to quit (the window closed during a task, SIGINT or SIGTERM): every
// running task is asked to stop. Set only through RequestStopOfEveryTask, which also wakes paused tasks.
extern std::atomic<int> g_stopRequested;

// What a running task is told from outside: to stop, or to wait while paused. Linux cannot suspend a
// thread, so a task looks at its control between its steps (Proceed), and every transfer and file operation
// that runs on the task's thread does so too: a paused task transfers nothing and writes nothing, and a
// stopped one ends what it is doing within a second.
class CTaskControl {
public:
    CTaskControl();
    ~CTaskControl();
    CTaskControl(const CTaskControl&) = delete;
    CTaskControl& operator=(const CTaskControl&) = delete;

    void RequestStop();
    // This task's own stop request, or the process-wide quit.
    bool StopRequested() const;

    void Pause();
    void Resume();
    bool IsPaused() const;
    // How many times the task was paused so far: whoever watches a transfer that ran meanwhile can tell
    // whether a pause may have outlasted the server's patience.
    int PauseCount() const;

    // Returns at once while the task is not paused; while it is, waits on a condition until Resume or a
    // stop. True when the work may go on, false when a stop was asked for: the caller ends its work.
    bool Proceed();
    // Waits for duration, or less when a stop is asked for meanwhile: for what no one can signal (a lock
    // that another process holds, room on a card). True when no stop was asked for.
    bool WaitFor(std::chrono::milliseconds duration);

    // Clears the stop request and the pause, for the next task; only while no task uses the control.
    void Reset();

    // Wakes whoever waits in Proceed, so that they look at the process-wide quit.
    void Wake();

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_paused = false;
    int m_pauseCount = 0;
    std::atomic<bool> m_stopRequested{false};
};

// Sets g_stopRequested and wakes every paused task, so that each of them sees the quit at once.
void RequestStopOfEveryTask();

// The control of the task that runs on the calling thread. The transfers and file operations deep below a
// task reach it here, the way a thread's interruption request is reached in Qt, instead of through every
// signature on the way. A thread that runs no task gets a control that only the process-wide quit reaches.
CTaskControl& TaskControlOfThisThread();

// Makes control the one of the calling thread for the life of the object (the worker does this for its
// task; tests that run a task on their own thread may too).
class CTaskControlBinding {
public:
    explicit CTaskControlBinding(CTaskControl& control);
    ~CTaskControlBinding();
    CTaskControlBinding(const CTaskControlBinding&) = delete;
    CTaskControlBinding& operator=(const CTaskControlBinding&) = delete;

private:
    CTaskControl* m_previous;
};

// Runs one task at a time on a thread of its own, with the task's control (its stop request and its pause
// gate) bound to that thread. Every long task of the pages and of the command line runs in one.
class CWorker {
public:
    CWorker() : m_control(m_ownControl) {}
    // A worker for work beside a running task (the update's rows ahead): its work runs under that task's
    // control, paused and stopped with the task, and the worker leaves the control alone when it goes.
    explicit CWorker(CTaskControl& taskControl) : m_control(taskControl), m_sharesControl(true) {}
    // Asks the task to stop (unless the control is another task's) and waits for its end.
    ~CWorker();
    CWorker(const CWorker&) = delete;
    CWorker& operator=(const CWorker&) = delete;

    // Starts task after the previous one has ended (it must have ended or be about to end by itself).
    // onEnd, when given, runs on the worker's thread once the task has returned.
    void Start(std::function<void()> task, std::function<void()> onEnd = {});
    // Whether a task has started and not yet returned.
    bool IsRunning() const { return m_running.load(); }
    // Waits until the task has returned.
    void Join();

    CTaskControl& Control() { return m_control; }

private:
    CTaskControl m_ownControl;
    CTaskControl& m_control;
    const bool m_sharesControl = false;
    std::thread m_thread;
    std::atomic<bool> m_running{false};
};

// Work that runs beside a task on a worker of its own, under the task's control, and whose result the task
// collects when it needs it.
template <class Result> class CWorkAside {
public:
    template <class Work> CWorkAside(CTaskControl& taskControl, Work work) : m_worker(taskControl) {
        m_worker.Start([this, work = std::move(work)]() mutable {
            Result result = work();
            {
                const std::lock_guard<std::mutex> lock(m_mutex);
                m_result = std::move(result);
                m_done = true;
            }
            m_ended.notify_all();
        });
    }
    CWorkAside(const CWorkAside&) = delete;
    CWorkAside& operator=(const CWorkAside&) = delete;

    // Whether the work has ended within duration.
    bool WaitFor(std::chrono::milliseconds duration) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_ended.wait_for(lock, duration, [this] { return m_done; });
    }
    // Waits for the work's end.
    void Wait() { m_worker.Join(); }
    // The work's result, once it has ended; once only.
    Result Get() {
        m_worker.Join();
        return std::move(m_result);
    }

private:
    std::mutex m_mutex; // guards the two below until the worker has ended
    std::condition_variable m_ended;
    Result m_result{};
    bool m_done = false;
    CWorker m_worker; // last: it goes (waiting for the work) before what the work writes
};
