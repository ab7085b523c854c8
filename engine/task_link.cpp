#include "engine/task_link.h"

#include "platform/task_control.h"

namespace {

// Waits while the task is paused. A stopped task still reports how it ends, so the answer is not needed here.
void PassGate() {
    TaskControlOfThisThread().Proceed();
}

} // namespace

void CTaskLink::Busy() {
    PassGate();
    OnBusy();
    PassGate();
}

void CTaskLink::Idle() {
    PassGate();
    OnIdle();
    PassGate();
}

void CTaskLink::StatusText(const QString& text) {
    PassGate();
    OnStatusText(text);
    PassGate();
}

void CTaskLink::RowStatus(int row, int status) {
    PassGate();
    OnRowStatus(row, status);
    PassGate();
}

void CTaskLink::AddBrand(const CBrand& brand) {
    PassGate();
    OnAddBrand(brand);
    PassGate();
}

void CTaskLink::AddPackage(const CCommonPackage& package) {
    PassGate();
    OnAddPackage(package);
    PassGate();
}

void CTaskLink::Progress(int percent) {
    PassGate();
    OnProgress(percent);
    PassGate();
}

void CTaskLink::ItemsDone(int items) {
    PassGate();
    OnItemsDone(items);
    PassGate();
}

bool CTaskLink::SpaceLow(int row, uint64_t roomNeeded) {
    PassGate();
    const bool waits = OnSpaceLow(row, roomNeeded);
    PassGate();
    return waits;
}

void CTaskLink::TaskEnded() {
    PassGate();
    OnTaskEnded();
    PassGate();
}

int CTaskLink::RowCount() {
    PassGate();
    const int count = OnRowCount();
    PassGate();
    return count;
}

CGridRow CTaskLink::ReadRow(int row) {
    PassGate();
    CGridRow snapshot = OnReadRow(row);
    PassGate();
    return snapshot;
}

void CTaskLink::RebuildGrid() {
    PassGate();
    OnRebuildGrid();
    PassGate();
}

void CTaskLink::FinalMessage(const QString& text) {
    PassGate();
    OnFinalMessage(text);
    PassGate();
}

void CTaskLink::Notice(const QString& text) {
    PassGate();
    OnNotice(text);
    PassGate();
}

void CTaskLink::Problem(const QString& text) {
    PassGate();
    OnProblem(text);
    PassGate();
}

void CTaskLink::RowTimings(int row, const CRowTimings& timings) {
    PassGate();
    OnRowTimings(row, timings);
    PassGate();
}

void CTaskLink::DownloadProgress(qint64 received, qint64 total) {
    PassGate();
    OnDownloadProgress(received, total);
    PassGate();
}
