#include "engine/decode_budget.h"

#include "platform/task_control.h"

#include <chrono>

namespace {

// How often a waiting extraction looks whether a stop was asked for.
constexpr std::chrono::milliseconds kStopPollInterval(50);

} // namespace

CDecodeBudget::CDecodeBudget(qint64 budgetBytes, int decoders)
    : m_budget(qMax<qint64>(budgetBytes, 1)), m_decoders(qMax(decoders, 1)) {}

bool CDecodeBudget::Acquire(qint64 need, CTaskControl& control) {
    const qint64 booked = Booked(need);
    std::unique_lock<std::mutex> lock(m_mutex);
    // Nothing at work: any package may start, whatever it needs.
    while (m_atWork > 0 && (m_atWork >= m_decoders || m_inUse + booked > m_budget)) {
        if (control.StopRequested())
            return false;
        m_changed.wait_for(lock, kStopPollInterval);
    }
    if (control.StopRequested())
        return false;
    m_inUse += booked;
    ++m_atWork;
    return true;
}

void CDecodeBudget::Release(qint64 need) {
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_inUse -= Booked(need);
        --m_atWork;
    }
    m_changed.notify_all();
}
