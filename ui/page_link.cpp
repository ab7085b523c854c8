#include "ui/page_link.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

namespace {

// How long the page shows reports before it lets the event loop serve the window again.
constexpr qint64 kShowingSliceMilliseconds = 5;

} // namespace

template <class Signal, class Show> void CPageLink::Forward(Signal signal, Show show) {
    // A direct connection: the report's values are copied into the inbox on the thread that sent it.
    connect(
        &m_link, signal, this,
        [this, show](auto... values) { Enqueue([this, show, values...] { (m_view.*show)(values...); }); },
        Qt::DirectConnection);
}

CPageLink::CPageLink(CTaskView& view, CTaskLink::RoomQuestion roomQuestion) : m_view(view) {
    m_link.SetRoomQuestion(std::move(roomQuestion));
    Forward(&CTaskLink::BusySent, &CTaskView::ShowBusy);
    Forward(&CTaskLink::StatusTextSent, &CTaskView::ShowStatusText);
    Forward(&CTaskLink::RowStatusSent, &CTaskView::ShowRowStatus);
    Forward(&CTaskLink::BrandSent, &CTaskView::TakeBrand);
    Forward(&CTaskLink::PackageSent, &CTaskView::TakePackage);
    Forward(&CTaskLink::ProgressSent, &CTaskView::ShowProgress);
    Forward(&CTaskLink::ItemsDoneSent, &CTaskView::ShowItemsDone);
    Forward(&CTaskLink::SpaceLowSent, &CTaskView::ShowSpaceLow);
    Forward(&CTaskLink::TaskEndedSent, &CTaskView::ShowTaskEnded);
    Forward(&CTaskLink::NoticeSent, &CTaskView::ShowNotice);
    Forward(&CTaskLink::ProblemSent, &CTaskView::ShowProblem);
    Forward(&CTaskLink::DownloadProgressSent, &CTaskView::ShowDownloadProgress);
    Forward(&CTaskLink::GridRebuildSent, &CTaskView::ShowGrid);
    Forward(&CTaskLink::FinalMessageSent, &CTaskView::ShowFinalMessage);
}

void CPageLink::StartTask(CPageWorker& worker, std::function<void()> task) {
    ++m_tasksUnshown;
    worker.Start([this, task = std::move(task)] {
        task();
        Post([this] { --m_tasksUnshown; });
    });
}

void CPageLink::Post(std::function<void()> work) {
    Enqueue(std::move(work));
}

void CPageLink::Enqueue(std::function<void()> work) {
    bool toldAlready = false;
    {
        const std::lock_guard<std::mutex> lock(m_inboxMutex);
        m_inbox.push_back(std::move(work));
        toldAlready = m_pageTold;
        m_pageTold = true;
    }
    if (QThread::currentThread() == thread())
        ShowPending();
    else if (!toldAlready)
        // Only the news crosses through Qt's queue, once until the page has emptied the inbox; the reports
        // themselves go through the inbox's lock.
        QMetaObject::invokeMethod(
            this, [this] { ShowPending(); }, Qt::QueuedConnection);
}

void CPageLink::ShowPending() {
    // A report shown inside another one's message box waits for that box to close: the showing that opened
    // the box goes on with the rest.
    if (m_showing)
        return;
    m_showing = true;
    QElapsedTimer slice;
    slice.start();
    while (!m_closed) {
        // A task that ran ahead of the page (a refresh of a thousand brands) left many reports: they are
        // shown a slice at a time, and the window repaints and serves its timers and keys between the slices.
        if (slice.elapsed() >= kShowingSliceMilliseconds) {
            QTimer::singleShot(0, this, [this] { ShowPending(); });
            break;
        }
        std::function<void()> work;
        {
            const std::lock_guard<std::mutex> lock(m_inboxMutex);
            if (m_inbox.empty()) {
                m_pageTold = false;
                break;
            }
            work = std::move(m_inbox.front());
            m_inbox.pop_front();
        }
        work();
    }
    m_showing = false;
}
