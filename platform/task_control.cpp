#include "platform/task_control.h"

#include <set>

std::atomic<int> g_stopRequested{0};

namespace {

// Every control that exists, so that the quit can wake the paused ones.
std::mutex g_controlsLock;
std::set<CTaskControl*> g_controls;

thread_local CTaskControl* t_boundControl = nullptr;

} // namespace

CTaskControl::CTaskControl() {
    std::lock_guard<std::mutex> lock(g_controlsLock);
    g_controls.insert(this);
}

CTaskControl::~CTaskControl() {
    std::lock_guard<std::mutex> lock(g_controlsLock);
    g_controls.erase(this);
}

void CTaskControl::RequestStop() {
    m_stopRequested = true;
    Wake();
}

bool CTaskControl::StopRequested() const {
    return m_stopRequested.load() || g_stopRequested.load() != 0;
}

void CTaskControl::Pause() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_paused = true;
    ++m_pauseCount;
}

void CTaskControl::Resume() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_paused = false;
    }
    m_changed.notify_all();
}

bool CTaskControl::IsPaused() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_paused;
}

int CTaskControl::PauseCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pauseCount;
}

bool CTaskControl::Proceed() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_paused || StopRequested(); });
    return !StopRequested();
}

bool CTaskControl::WaitFor(std::chrono::milliseconds duration) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // A pause neither ends nor lengthens this wait: Resume only makes the condition be tested
    // again, and the deadline stays.
    m_changed.wait_for(lock, duration, [this] { return StopRequested(); });
    return !StopRequested();
}

void CTaskControl::Reset() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_paused = false;
    m_stopRequested = false;
}

void CTaskControl::Wake() {
    // Taking the lock orders the wake after a waiter's look at the flags, so no wake is lost.
    { std::lock_guard<std::mutex> lock(m_mutex); }
    m_changed.notify_all();
}

void RequestStopOfEveryTask() {
    g_stopRequested = 1;
    // The flag is set before the lock is taken, so a control made after this loop already sees it.
    // Destructors need the same lock, so no control vanishes while it is being woken.
    std::lock_guard<std::mutex> lock(g_controlsLock);
    for (CTaskControl* control : g_controls)
        control->Wake();
}

CTaskControl& TaskControlOfThisThread() {
    static CTaskControl unboundControl;
    return t_boundControl ? *t_boundControl : unboundControl;
}

CTaskControlBinding::CTaskControlBinding(CTaskControl& control) : m_previous(t_boundControl) {
    t_boundControl = &control;
}

CTaskControlBinding::~CTaskControlBinding() {
    t_boundControl = m_previous;
}

CWorker::~CWorker() {
    if (!m_sharesControl)
        m_control.RequestStop();
    Join();
}

void CWorker::Start(std::function<void()> task, std::function<void()> onEnd) {
    Join();
    if (!m_sharesControl)
        m_control.Reset();
    m_running = true;
    m_thread = std::thread([this, task = std::move(task), onEnd = std::move(onEnd)] {
        {
            const CTaskControlBinding binding(m_control);
            task();
        }
        m_running = false;
        if (onEnd)
            onEnd();
    });
}

void CWorker::Join() {
    if (m_thread.joinable())
        m_thread.join();
}
