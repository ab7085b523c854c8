#pragma once

#include "engine/task_link.h"
#include "ui/page_worker.h"

#include <QObject>

#include <deque>
#include <functional>
#include <mutex>

// What a page shows of its tasks' reports, on the page's thread. Each page implements what its tasks send.
class CTaskView {
public:
    virtual ~CTaskView() = default;

    virtual void ShowBusy(bool busy) = 0;
    virtual void ShowStatusText(const QString& text) = 0;
    virtual void ShowRowStatus(int row, int status) = 0;
    virtual void ShowProgress(int percent) = 0;
    virtual void ShowItemsDone(int items) = 0;
    virtual void ShowGrid() = 0;
    virtual void ShowFinalMessage(const QString& text) = 0;
    // The records of a refresh or a scan, to keep until the grid is shown.
    virtual void TakeBrand(const CBrand& /*brand*/) {}
    virtual void TakePackage(const CCommonPackage& /*package*/) {}
    // The task paused itself: the card lacks room for the row's staged brand package.
    virtual void ShowSpaceLow(int /*row*/, uint64_t /*roomNeeded*/) {}
    virtual void ShowTaskEnded() {}
    virtual void ShowNotice(const QString& text) { ShowStatusText(text); }
    virtual void ShowProblem(const QString& text) { ShowStatusText(text); }
    virtual void ShowDownloadProgress(qint64 /*received*/, qint64 /*total*/) {}
};

// The link between a page and a task it runs. The task reports through Link(); each report is copied, as a
// value, into the link's inbox on the task's thread, and the page's thread is told to show what waits there,
// so the task never waits for the page. The reports are shown one at a time, in the order they were sent: a
// report whose showing waits for the user (a message box) holds the ones after it until the user has
// answered, while the task goes on. A report sent on the page's own thread (a test does that) is shown at
// once, after those that wait. Once closed, the link shows nothing more.
class CPageLink : public QObject {
public:
    // roomQuestion: how the page answers a task that lacks room on the card (see CTaskLink).
    CPageLink(CTaskView& view, CTaskLink::RoomQuestion roomQuestion = {});

    CTaskLink& Link() { return m_link; }
    // Runs work on the page's thread after the reports sent before it (the task's outcome, once it has
    // returned). Safe from any thread.
    void Post(std::function<void()> work);
    // Starts task on worker. Until the page has shown the last report the task sent, the link counts it as
    // under way: a task that has returned may still have reports on their way to the page.
    void StartTask(CPageWorker& worker, std::function<void()> task);
    // Whether a task started through the link has reports the page has not yet shown; never once closed.
    bool HasTaskUnshown() const { return !m_closed && m_tasksUnshown > 0; }
    // No report nor posted work is shown any more: the page is going, or gave up on its task.
    void Close() { m_closed = true; }

private:
    // Shows each report of signal through the view's function show.
    template <class Signal, class Show> void Forward(Signal signal, Show show);
    // Any thread: work joins the inbox, and the page's thread shows what waits there.
    void Enqueue(std::function<void()> work);
    // The page's thread.
    void ShowPending();

    CTaskView& m_view;
    CTaskLink m_link;
    std::mutex m_inboxMutex; // guards the two below: the task's threads fill the inbox, the page's thread
                             // empties it
    std::deque<std::function<void()>> m_inbox;
    bool m_pageTold = false; // the page's thread was told of the inbox and has not yet found it empty
    // The page's thread alone uses these.
    bool m_showing = false;
    bool m_closed = false;
    int m_tasksUnshown = 0; // tasks started whose last report is not yet shown
};
