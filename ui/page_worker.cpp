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
        m_taskEnded = false;
    }
    m_worker.Start(std::move(task), [this] { TaskEnded(); });
}

void CPageWorker::StartCall(std::function<void()> call, std::function<void()> handOver) {
    if (m_callWaiting) {
        // The call before is dropped, and this one starts once the worker is free of it (within a second)
        // without the page's thread waiting for that.
        DropCall();
        m_nextCall = std::make_unique<PendingCall>(PendingCall{std::move(call), std::move(handOver)});
        return;
    }
    m_callWaiting = true;
    if (m_waitingShown)
        m_waitingShown(true);
    LaunchCall(std::move(call), std::move(handOver));
}

void CPageWorker::LaunchCall(std::function<void()> call, std::function<void()> handOver) {
    Finish();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_closed)
            return;
        m_taskEnded = false;
    }
    const uint64_t ticket = ++m_lastCall;
    // Kept on this thread: only the call's number crosses to the worker and back.
    m_handOver = std::move(handOver);
    m_worker.Start(std::move(call), [this, ticket] {
        // The lock orders what the call wrote before whatever EndCall reads after its own look at m_closed.
        TaskEnded();
        // Posted, not waited for: the worker is free once it is here, whatever the page does meanwhile.
        QMetaObject::invokeMethod(
            &m_receiver, [this, ticket] { EndCall(ticket); }, Qt::QueuedConnection);
    });
}

void CPageWorker::EndCall(uint64_t ticket) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_closed)
            return;
    }
    const std::function<void()> handOver = std::move(m_handOver);
    m_handOver = nullptr;
    if (m_nextCall) {
        // The page goes on waiting, now for the call that followed.
        const std::unique_ptr<PendingCall> next = std::move(m_nextCall);
        LaunchCall(std::move(next->call), std::move(next->handOver));
        return;
    }
    m_callWaiting = false;
    if (m_waitingShown)
        m_waitingShown(false);
    if (ticket != m_droppedCall)
        handOver();
}

void CPageWorker::DropCall() {
    if (!m_callWaiting)
        return;
    m_droppedCall = m_lastCall;
    m_nextCall.reset();
    // Whatever it waits for, the call ends within a second, so that the worker is soon free for the next.
    m_worker.Control().RequestStop();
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
        m_closed = true;
        m_changed.notify_all();
    }
    m_worker.Control().RequestStop();
}

void CPageWorker::Close() {
    Abandon();
    m_worker.Join();
}
