#include "ui/page_worker.h"

#include <QMetaObject>
#include <QObject>

CPageWorker::~CPageWorker() {
    Close();
}

void CPageWorker::Start(std::function<void()> task) {
    // A task never waits for the page, so the one before ends by itself.
    m_worker.Join();
    if (m_closed)
        return;
    m_worker.Start(std::move(task));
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
    // A task never waits for the page, so the one before ends by itself.
    m_worker.Join();
    if (m_closed)
        return;
    const uint64_t ticket = ++m_lastCall;
    // Kept on this thread: only the call's number crosses to the worker and back.
    m_handOver = std::move(handOver);
    m_worker.Start(std::move(call), [this, ticket] {
        // What the call wrote reaches EndCall through this lock (Qt's event queue orders the two as well, but
        // in a way a race detector cannot see).
        { const std::lock_guard<std::mutex> lock(m_handOverMutex); }
        // Posted, not waited for: the worker is free once it is here, whatever the page does meanwhile.
        QMetaObject::invokeMethod(
            &m_receiver, [this, ticket] { EndCall(ticket); }, Qt::QueuedConnection);
    });
}

void CPageWorker::EndCall(uint64_t ticket) {
    if (m_closed)
        return;
    { const std::lock_guard<std::mutex> lock(m_handOverMutex); }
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

void CPageWorker::Abandon() {
    m_closed = true;
    m_worker.Control().RequestStop();
}

void CPageWorker::Close() {
    Abandon();
    m_worker.Join();
}
