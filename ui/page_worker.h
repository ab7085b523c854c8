#pragma once

#include "platform/task_control.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

class QObject;

// The worker of a page: runs the page's tasks one at a time (CWorker) and hands each of their reports to
// the page's thread, where it runs while the task waits for it. The page can wait for a task's end, or close,
// without running its event loop: waiting, it handles the task's reports itself; closing, it lets the task's
// reports go unhandled, so the task never waits for a page that is going.
class CPageWorker {
public:
    explicit CPageWorker(QObject* page);
    ~CPageWorker();
    CPageWorker(const CPageWorker&) = delete;
    CPageWorker& operator=(const CPageWorker&) = delete;

    // Starts task once the previous one has ended (see Finish).
    void Start(std::function<void()> task);
    // Whether a task has started and not yet returned.
    bool IsRunning() const { return m_worker.IsRunning(); }
    CTaskControl& Control() { return m_worker.Control(); }

    // Runs work on the page's thread and returns once it has run there; everything the task wrote before is
    // visible to work, and everything work wrote is visible to the task afterwards. On the page's own thread
    // it runs at once. Once the page has closed it returns at once without running work.
    void Report(const std::function<void()>& work);

    // On the page's thread: waits until the task has returned, handling its reports meanwhile.
    void Finish();
    // On the page's thread, when the program quits: no further report runs, and the task is asked to stop.
    void Abandon();
    // On the page's thread, when the page goes: Abandon, and wait for the task's end.
    void Close();

private:
    struct PendingReport {
        const std::function<void()>* work;
        bool running = false;
        bool done = false;
    };

    // Runs the reports that wait, in order; on the page's thread.
    void RunPendingReports();
    void TaskEnded();

    QObject* m_page;
    CWorker m_worker;

    std::mutex m_mutex; // guards everything below
    std::condition_variable m_changed;
    std::deque<PendingReport*> m_pending;
    bool m_closed = false;
    bool m_taskEnded = true;
};
