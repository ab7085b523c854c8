#include "engine/task_link.h"

#include "core/globals.h"

#include <chrono>

namespace {

// How often a paused task looks at the stop flag, which is a plain atomic that nobody signals.
constexpr std::chrono::milliseconds kStopPollInterval(50);

} // namespace

void CPauseGate::Pause() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_paused = true;
}

void CPauseGate::Resume() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_paused = false;
    }
    m_resumed.notify_all();
}

bool CPauseGate::IsPaused() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_paused;
}

void CPauseGate::Pass() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (m_paused && g_stopRequested.load() == 0)
        m_resumed.wait_for(lock, kStopPollInterval);
}

// Every call passes the gate on both sides: before, so that a paused task reports nothing; after, so that a
// pause the receiver asked for while handling the call (as the expert page does on low space) holds the
// task before its next step.

void CTaskLink::Busy() {
    m_gate.Pass();
    OnBusy();
    m_gate.Pass();
}

void CTaskLink::Idle() {
    m_gate.Pass();
    OnIdle();
    m_gate.Pass();
}

void CTaskLink::StatusText(const QString& text) {
    m_gate.Pass();
    OnStatusText(text);
    m_gate.Pass();
}

void CTaskLink::RowStatus(int row, int status) {
    m_gate.Pass();
    OnRowStatus(row, status);
    m_gate.Pass();
}

void CTaskLink::AddBrand(const CBremCar& brand) {
    m_gate.Pass();
    OnAddBrand(brand);
    m_gate.Pass();
}

void CTaskLink::AddPackage(const CBremProItem& package) {
    m_gate.Pass();
    OnAddPackage(package);
    m_gate.Pass();
}

void CTaskLink::Progress(int percent) {
    m_gate.Pass();
    OnProgress(percent);
    m_gate.Pass();
}

void CTaskLink::ItemsDone(int items) {
    m_gate.Pass();
    OnItemsDone(items);
    m_gate.Pass();
}

void CTaskLink::SpaceLow(int row) {
    m_gate.Pass();
    OnSpaceLow(row);
    m_gate.Pass();
}

void CTaskLink::TaskEnded() {
    m_gate.Pass();
    OnTaskEnded();
    m_gate.Pass();
}

int CTaskLink::RowCount() {
    m_gate.Pass();
    const int count = OnRowCount();
    m_gate.Pass();
    return count;
}

CGridRow CTaskLink::ReadRow(int row) {
    m_gate.Pass();
    CGridRow snapshot = OnReadRow(row);
    m_gate.Pass();
    return snapshot;
}

void CTaskLink::RebuildGrid() {
    m_gate.Pass();
    OnRebuildGrid();
    m_gate.Pass();
}

void CTaskLink::FinalMessage(const QString& text) {
    m_gate.Pass();
    OnFinalMessage(text);
    m_gate.Pass();
}
