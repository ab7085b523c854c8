#include "ui/page_link.h"

#include <QMetaObject>

CPageLink::CPageLink(CTaskView& view, CTaskLink::RoomQuestion roomQuestion) : m_view(view) {
    m_link.SetRoomQuestion(std::move(roomQuestion));
    // Each report is copied into its lambda: it outlives the task's call.
    connect(&m_link, &CTaskLink::BusySent, this,
            [this](bool busy) { Enqueue([=, this] { m_view.ShowBusy(busy); }); });
    connect(&m_link, &CTaskLink::StatusTextSent, this,
            [this](const QString& text) { Enqueue([=, this] { m_view.ShowStatusText(text); }); });
    connect(&m_link, &CTaskLink::RowStatusSent, this,
            [this](int row, int status) { Enqueue([=, this] { m_view.ShowRowStatus(row, status); }); });
    connect(&m_link, &CTaskLink::BrandSent, this,
            [this](const CBrand& brand) { Enqueue([=, this] { m_view.TakeBrand(brand); }); });
    connect(&m_link, &CTaskLink::PackageSent, this,
            [this](const CCommonPackage& package) { Enqueue([=, this] { m_view.TakePackage(package); }); });
    connect(&m_link, &CTaskLink::ProgressSent, this,
            [this](int percent) { Enqueue([=, this] { m_view.ShowProgress(percent); }); });
    connect(&m_link, &CTaskLink::ItemsDoneSent, this,
            [this](int items) { Enqueue([=, this] { m_view.ShowItemsDone(items); }); });
    connect(&m_link, &CTaskLink::SpaceLowSent, this, [this](int row, quint64 roomNeeded) {
        Enqueue([=, this] { m_view.ShowSpaceLow(row, roomNeeded); });
    });
    connect(&m_link, &CTaskLink::TaskEndedSent, this,
            [this] { Enqueue([this] { m_view.ShowTaskEnded(); }); });
    connect(&m_link, &CTaskLink::NoticeSent, this,
            [this](const QString& text) { Enqueue([=, this] { m_view.ShowNotice(text); }); });
    connect(&m_link, &CTaskLink::ProblemSent, this,
            [this](const QString& text) { Enqueue([=, this] { m_view.ShowProblem(text); }); });
    connect(&m_link, &CTaskLink::DownloadProgressSent, this, [this](qint64 received, qint64 total) {
        Enqueue([=, this] { m_view.ShowDownloadProgress(received, total); });
    });
    connect(&m_link, &CTaskLink::GridRebuildSent, this, [this] { Enqueue([this] { m_view.ShowGrid(); }); });
    connect(&m_link, &CTaskLink::FinalMessageSent, this,
            [this](const QString& text) { Enqueue([=, this] { m_view.ShowFinalMessage(text); }); });
}

void CPageLink::Post(std::function<void()> work) {
    QMetaObject::invokeMethod(
        this, [this, work = std::move(work)]() mutable { Enqueue(std::move(work)); }, Qt::QueuedConnection);
}

void CPageLink::Enqueue(std::function<void()> work) {
    if (m_closed)
        return;
    m_pending.push_back(std::move(work));
    ShowPending();
}

void CPageLink::ShowPending() {
    // A report shown inside another one's message box waits for that box to close.
    if (m_showing)
        return;
    m_showing = true;
    while (!m_pending.empty() && !m_closed) {
        const std::function<void()> work = std::move(m_pending.front());
        m_pending.pop_front();
        work();
    }
    m_showing = false;
}
