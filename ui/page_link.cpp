#include "ui/page_link.h"

#include <QMetaObject>
#include <QThread>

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

void CPageLink::Post(std::function<void()> work) {
    Enqueue(std::move(work));
}

void CPageLink::Enqueue(std::function<void()> work) {
    {
        const std::lock_guard<std::mutex> lock(m_inboxMutex);
        m_inbox.push_back(std::move(work));
    }
    if (QThread::currentThread() == thread())
        ShowPending();
    else
        // Only the news crosses through Qt's queue; the reports themselves through the inbox's lock.
        QMetaObject::invokeMethod(
            this, [this] { ShowPending(); }, Qt::QueuedConnection);
}

void CPageLink::ShowPending() {
    // A report shown inside another one's message box waits for that box to close.
    if (m_showing)
        return;
    m_showing = true;
    while (!m_closed) {
        std::function<void()> work;
        {
            const std::lock_guard<std::mutex> lock(m_inboxMutex);
            if (m_inbox.empty())
                break;
            work = std::move(m_inbox.front());
            m_inbox.pop_front();
        }
        work();
    }
    m_showing = false;
}
