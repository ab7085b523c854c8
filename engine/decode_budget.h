#pragma once

#include <QtGlobal>

#include <condition_variable>
#include <mutex>

class CTaskControl;

// The memory an update's package decoding may take in all, shared by the extractions that run at once (the
// row at work's and those of the rows ahead): each asks for what its package needs (PackageDecodeMemory)
// before it starts and gives it back when it ends. At most decoders of them run at once (one a core), and
// together within the budget; a package that alone needs more than the budget, or whose need cannot be
// told, decodes only while no other does.
class CDecodeBudget {
public:
    CDecodeBudget(qint64 budgetBytes, int decoders);

    // Waits until a decoding that needs need bytes (-1: unknown) may start, and books it. False, booking
    // nothing, when control's stop came first.
    bool Acquire(qint64 need, CTaskControl& control);
    // Gives back what Acquire booked for need.
    void Release(qint64 need);

    qint64 Budget() const { return m_budget; }

private:
    // What a need takes of the budget: one beyond it, or unknown, takes all of it.
    qint64 Booked(qint64 need) const { return need < 0 || need > m_budget ? m_budget : need; }

    const qint64 m_budget;
    const int m_decoders;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    qint64 m_inUse = 0;
    int m_atWork = 0;
};
