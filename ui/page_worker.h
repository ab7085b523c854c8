#pragma once

#include "platform/task_control.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

// The worker of a page: runs the page's tasks and server calls one at a time (CWorker), so that the page's
// thread never waits on the network. A task reports through its CPageLink and never waits for the page; a
// call's result is handed over once the call has returned. Closing, the page lets the call's result go
// unhandled.
class CPageWorker {
public:
    CPageWorker() = default;
    ~CPageWorker();
    CPageWorker(const CPageWorker&) = delete;
    CPageWorker& operator=(const CPageWorker&) = delete;

    // Starts task once the previous task or call has ended (it ends by itself: a task never waits for the
    // page).
    void Start(std::function<void()> task);

    // Runs call on the worker, then done(result) on the page's thread with what call returned, once the
    // worker is free again (so done may start the next call or task at once). call gets everything it needs
    // as values (a copy of the session, the texts of the boxes): it must not read the page, which goes on
    // meanwhile. The page is told that it waits from the start until the worker is free (SetWaitingShown).
    // done does not run for a call the page dropped (DropCall) or after the page closed. A call still under
    // way is dropped for the new one, which starts once the worker is free of it: the page's thread never
    // waits for a call. (A task still running is waited for, as Start does.)
    template <class Call, class Done> void RunCall(Call call, Done done);
    // How the page shows that it waits for a call: waiting(true) when one starts, waiting(false) once the
    // worker is free of it, whether its result is handed over or dropped (and before done runs). On the
    // page's thread.
    void SetWaitingShown(std::function<void(bool waiting)> waiting) { m_waitingShown = std::move(waiting); }
    // Whether a call has started and the page has not yet been told that the worker is free of it.
    bool IsCallWaiting() const { return m_callWaiting; }
    // The page moved on: the call that runs is asked to stop, and its result will not be handed over.
    void DropCall();
    // Whether a task has started and not yet returned.
    bool IsRunning() const { return m_worker.IsRunning(); }
    CTaskControl& Control() { return m_worker.Control(); }

    // On the page's thread, when the program quits: no call's result is handed over any more, and the task
    // is asked to stop.
    void Abandon();
    // On the page's thread, when the page goes: Abandon, and wait for the task's end.
    void Close();

private:
    // A call that waits for the worker to be free of the one before.
    struct PendingCall {
        std::function<void()> call;
        std::function<void()> handOver;
    };

    void StartCall(std::function<void()> call, std::function<void()> handOver);
    void LaunchCall(std::function<void()> call, std::function<void()> handOver);
    // On the page's thread, once the worker is free of the call numbered ticket.
    void EndCall(uint64_t ticket);

    // Receives the calls' ends on the page's thread; what it has not received goes with it.
    QObject m_receiver;
    CWorker m_worker;

    // The page's thread alone uses these (the worker only posts a call's number back).
    std::function<void(bool)> m_waitingShown;
    bool m_callWaiting = false;
    uint64_t m_lastCall = 0;          // the number of the call started last
    uint64_t m_droppedCall = 0;       // the number of the call dropped last
    std::function<void()> m_handOver; // of the call that runs
    std::unique_ptr<PendingCall> m_nextCall;

    bool m_closed = false;
    std::mutex
        m_handOverMutex; // passed by the worker after a call, and by the page before it reads the result
};

template <class Call, class Done> void CPageWorker::RunCall(Call call, Done done) {
    using Result = std::invoke_result_t<Call&>;
    // Written by the worker before it is free; read on the page's thread after that (m_handOverMutex orders
    // the two).
    auto result = std::make_shared<std::optional<Result>>();
    StartCall([result, call = std::move(call)]() mutable { result->emplace(call()); },
              [result, done = std::move(done)]() mutable { done(std::move(**result)); });
}
