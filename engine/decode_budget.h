#pragma once

#include "install/archive_extraction.h"

#include <QtGlobal>

#include <condition_variable>
#include <mutex>

class CTaskControl;

// What one package's decoding books of the budget, and how it decodes.
struct CDecodeGrant {
    qint64 booked = 0;
    CDecoding decoding;
};

// The memory an update's package decoding may take in all, shared by the extractions that run at once (the
// row at work's and those of the rows ahead). At most decoders of them run at once, each with a share of the
// budget (the budget over decoders) and the cores over decoders for its threads, within which the library
// decodes as many blocks side by side as fit. A package whose one-thread need (PackageDecodeMemory) exceeds
// its share books that need and decodes on one thread; one whose need exceeds the whole budget, or cannot be
// told, books all of it and decodes on one thread while no other decodes.
class CDecodeBudget {
public:
    CDecodeBudget(qint64 budgetBytes, int decoders, int cores);

    // The budget from now on (an update starting reads its setting again); decodings at work keep what they
    // booked.
    void SetBudget(qint64 budgetBytes);
    // What a package that needs need bytes on one thread (-1: unknown) books, and how it decodes.
    CDecodeGrant Plan(qint64 need) const;
    // Waits until the grant fits beside the decodings at work, and books it. False, booking nothing, when
    // control's stop came first.
    bool Acquire(const CDecodeGrant& grant, CTaskControl& control);
    void Release(const CDecodeGrant& grant);

private:
    const int m_decoders;
    const int m_threadsEach;
    mutable std::mutex m_mutex;
    qint64 m_budget;
    std::condition_variable m_changed;
    qint64 m_inUse = 0;
    int m_atWork = 0;
};
