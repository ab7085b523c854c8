/*
 * Runs a page's tasks on a worker thread and lets a task have work done on the page's thread while
 * it waits. Report queues a record and posts an event; RunPendingReports, called from that event
 * or from Finish, takes records in order and wakes the task. One mutex guards the queue and the
 * flags.
 */
#include "ui/page_worker.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <algorithm>

CPageWorker::CPageWorker(QObject* page) : m_page(page) {}

CPageWorker::~CPageWorker() {
    Close();
}

void CPageWorker::Start(std::function<void()> task) {
    Finish();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_closed)
            return;
        // Cleared before the worker starts: a short task could otherwise call TaskEnded first and
        // have its mark overwritten.
        m_taskEnded = false;
    }
    m_worker.Start(std::move(task), [this] { TaskEnded(); });
}

void CPageWorker::Report(const std::function<void()>& work) {
    if (QThread::currentThread() == m_page->thread()) {
        bool closed = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            closed = m_closed;
        }
        if (!closed)
            work();
        return;
    }
    // The record lives on the calling thread's stack and the queue holds only its address, so the
    // wait below does not end while its work is running, even after closing.
    PendingReport report{&work};
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_closed)
        return;
    m_pending.push_back(&report);
    // Posted to the page: Qt drops it if the page goes first.
    QMetaObject::invokeMethod(
        m_page, [this] { RunPendingReports(); }, Qt::QueuedConnection);
    m_changed.wait(lock, [&] { return report.done || (m_closed && !report.running); });
    m_pending.erase(std::remove(m_pending.begin(), m_pending.end(), &report), m_pending.end());
}

void CPageWorker::RunPendingReports() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_pending.empty() && !m_closed) {
        PendingReport* report = m_pending.front();
        m_pending.pop_front();
        report->running = true;
        // Work runs unlocked because it may call Report itself, which takes the same mutex.
        lock.unlock();
        (*report->work)();
        lock.lock();
        report->running = false;
        report->done = true;
        // The task may go on (and its report be gone) as soon as the lock is free.
        m_changed.notify_all();
    }
}

void CPageWorker::TaskEnded() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_taskEnded = true;
    m_changed.notify_all();
}

void CPageWorker::Finish() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_taskEnded) {
        m_changed.wait(lock, [this] { return m_taskEnded || (!m_pending.empty() && !m_closed); });
        if (!m_pending.empty() && !m_closed) {
            lock.unlock();
            RunPendingReports();
            lock.lock();
        }
    }
    lock.unlock();
    m_worker.Join();
}

void CPageWorker::Abandon() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set before the stop request, so that a task blocked in Report wakes and can get to
        // notice it.
        m_closed = true;
        m_changed.notify_all();
    }
    m_worker.Control().RequestStop();
}

void CPageWorker::Close() {
    Abandon();
    m_worker.Join();
}
