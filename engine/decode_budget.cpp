#include "engine/decode_budget.h"

#include "platform/task_control.h"

#include <chrono>

namespace {

// How often a waiting extraction looks whether a stop was asked for.
constexpr std::chrono::milliseconds kStopPollInterval(50);

} // namespace

CDecodeBudget::CDecodeBudget(qint64 budgetBytes, int decoders, int cores)
    : m_decoders(qMax(decoders, 1)), m_threadsEach(qMax(1, cores / qMax(decoders, 1))),
      m_budget(qMax<qint64>(budgetBytes, 1)) {}

void CDecodeBudget::SetBudget(qint64 budgetBytes) {
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_budget = qMax<qint64>(budgetBytes, 1);
    }
    m_changed.notify_all();
}

CDecodeGrant CDecodeBudget::Plan(qint64 need) const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    CDecodeGrant grant;
    const qint64 share = m_budget / m_decoders;
    if (need < 0 || need > m_budget) {
        grant.booked = m_budget;
    } else if (need >= share || share <= kDecodeOverheadBytes) {
        grant.booked = need;
    } else {
        grant.booked = share;
        grant.decoding.threads = m_threadsEach;
        grant.decoding.memoryLimit = uint64_t(share - kDecodeOverheadBytes);
    }
    return grant;
}

bool CDecodeBudget::Acquire(const CDecodeGrant& grant, CTaskControl& control) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Nothing at work: any package may start, whatever it books.
    while (m_atWork > 0 && (m_atWork >= m_decoders || m_inUse + grant.booked > m_budget)) {
        if (control.StopRequested())
            return false;
        m_changed.wait_for(lock, kStopPollInterval);
    }
    if (control.StopRequested())
        return false;
    m_inUse += grant.booked;
    ++m_atWork;
    return true;
}

void CDecodeBudget::Release(const CDecodeGrant& grant) {
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_inUse -= grant.booked;
        --m_atWork;
    }
    m_changed.notify_all();
}
