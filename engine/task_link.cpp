#include "engine/task_link.h"

#include "platform/task_control.h"

namespace {

// Waits while the task is paused. A stopped task still reports how it ends, so the answer is not needed here.
void PassGate() {
    // Looks up the control of the calling thread, so the calls belong on the task's own thread.
    TaskControlOfThisThread().Proceed();
}

} // namespace

int CTaskRows::Count() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return int(m_rows.size());
}

CGridRow CTaskRows::Read(int row) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_lastRead = row;
    return (row >= 1 && row <= m_rows.size()) ? m_rows.at(row - 1) : CGridRow();
}

int CTaskRows::LastRead() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastRead;
}

void CTaskRows::Write(int row, const CGridRow& cells) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (row >= 1 && row <= m_rows.size())
        m_rows[row - 1] = cells;
}

void CTaskRows::SetTicked(int row, bool ticked) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (row >= 1 && row <= m_rows.size())
        m_rows[row - 1].ticked = ticked;
}

void CTaskRows::SetAll(QVector<CGridRow> rows) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_rows = std::move(rows);
}

void CTaskLink::SetRoomQuestion(RoomQuestion question) {
    const std::lock_guard<std::mutex> lock(m_sending);
    m_roomQuestion = std::move(question);
}

template <class Send> void CTaskLink::Report(const Send& send) {
    PassGate();
    {
        const std::lock_guard<std::mutex> lock(m_sending);
        send();
    }
    PassGate();
}

void CTaskLink::Busy() {
    Report([this] { emit BusySent(true); });
}

void CTaskLink::Idle() {
    Report([this] { emit BusySent(false); });
}

void CTaskLink::StatusText(const QString& text) {
    Report([&] { emit StatusTextSent(text); });
}

void CTaskLink::RowStatus(int row, int status) {
    Report([&] { emit RowStatusSent(row, status); });
}

void CTaskLink::AddBrand(const CBrand& brand) {
    Report([&] { emit BrandSent(brand); });
}

void CTaskLink::AddPackage(const CCommonPackage& package) {
    Report([&] { emit PackageSent(package); });
}

void CTaskLink::Progress(int percent) {
    Report([&] { emit ProgressSent(percent); });
}

void CTaskLink::ItemsDone(int items) {
    Report([&] { emit ItemsDoneSent(items); });
}

bool CTaskLink::SpaceLow(int row, uint64_t roomNeeded) {
    bool waits = false;
    Report([&] {
        // Asked under the lock: the task's other threads report nothing until the front end has answered.
        waits = m_roomQuestion && m_roomQuestion(row, roomNeeded);
        emit SpaceLowSent(row, quint64(roomNeeded));
    });
    return waits;
}

void CTaskLink::TaskEnded() {
    Report([this] { emit TaskEndedSent(); });
}

void CTaskLink::RebuildGrid() {
    Report([this] { emit GridRebuildSent(); });
}

void CTaskLink::FinalMessage(const QString& text) {
    Report([&] { emit FinalMessageSent(text); });
}

void CTaskLink::Notice(const QString& text) {
    Report([&] { emit NoticeSent(text); });
}

void CTaskLink::Problem(const QString& text) {
    Report([&] { emit ProblemSent(text); });
}

void CTaskLink::RowTimings(int row, const CRowTimings& timings) {
    Report([&] { emit RowTimingsSent(row, timings); });
}

void CTaskLink::DownloadProgress(qint64 received, qint64 total) {
    Report([&] { emit DownloadProgressSent(received, total); });
}
