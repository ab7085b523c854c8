#pragma once

#include "engine/catalogue_model.h"
#include "engine/task_link.h"

#include <QList>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <functional>
#include <mutex>

// The calls of the link that are no messages, numbered for the trace.
inline constexpr int kRebuildGridCall = -1;
inline constexpr int kFinalMessageCall = -2;

// One call through the link, as the message it stands for: the message number and its two parameters. A
// record travels as its m_name, a text as itself.
struct CRecordedCall {
    int message = 0;
    int wParam = 0;
    QVariant lParam;
};

// A front end for tests: it subscribes to every report of its link directly (on the task's thread), records
// them in order, keeps copies of the records it is handed (as a page does) and gives the task the rows the
// test sets. Safe to use from a task running on another thread.
class CRecordingLink {
public:
    CRecordingLink();
    CRecordingLink(const CRecordingLink&) = delete;
    CRecordingLink& operator=(const CRecordingLink&) = delete;

    // What the task reports through, and the rows it works on.
    CTaskLink& Link() { return m_link; }
    CTaskRows& Rows() { return m_rows; }

    // The trace, one line per call, such as "MM_BUSY", "PM_PROGRESS 0 5", "PM_STATUS 3 2" (status 3 of row
    // 2), "PM_STATUS 0 Ready", "PM_ADD_BRAND 0 Alpha", "REBUILD_GRID" or "FINAL_MESSAGE Update completed".
    QStringList Trace() const;
    // Only the lines of one message (or of kRebuildGridCall / kFinalMessageCall).
    QStringList Trace(int message) const;
    QVector<CRecordedCall> Calls() const;
    // The parameters of every PM_PROGRESS, in order: the percentages, and the counts of items done.
    QList<int> Percentages() const;
    QList<int> ItemsDoneCounts() const;
    // What a page's bar shows after each PM_PROGRESS for a grid of rowCount rows: the percentage, or the
    // items done as a share of rowCount.
    QList<int> BarValues(int rowCount) const;
    // The statuses sent for one row, in order.
    QList<int> RowStatuses(int row) const;

    // The grid: rows[0] is row 1. The row count the task is told is rows.size() unless set (rows beyond
    // rows.size() read as clear).
    void SetRows(const QVector<CGridRow>& rows, int rowCount = -1);
    void SetRowTicked(int row, bool ticked);
    // The rows the expert page shows for a product: common packages, then brands; ticked by NeedsUpdate,
    // the newest version chosen.
    static QVector<CGridRow> ExpertPageRows(const CCatalogue& product);

    // The records received so far.
    CCatalogue Received() const;
    // The room the last PM_SPACE_LOW asked for.
    uint64_t RoomNeeded() const;

    // Called on the task's thread after each call was recorded: tests stop or pause the task from here.
    std::function<void(const CRecordedCall&)> onCall;
    // Whether the answer to the room question pauses the task, as the expert page does, and whether it tells
    // the task that it can wait for room (a script cannot).
    bool pauseOnSpaceLow = false;
    bool waitsForRoom = true;

private:
    void Record(int message, int wParam, const QVariant& lParam = QVariant());

    bool AnswerSpaceLow(uint64_t roomNeeded);

    CTaskLink m_link;
    CTaskRows m_rows;
    mutable std::mutex m_mutex; // guards everything below
    QVector<CRecordedCall> m_calls;
    CCatalogue m_received;
    uint64_t m_roomNeeded = 0;
};

// The name of a message number ("PM_STATUS"), or the number when it has none.
QString TaskMessageName(int message);
