#pragma once

#include "engine/catalogue_model.h"
#include "engine/task_link.h"

#include <QMap>
#include <QString>
#include <QVector>

class COutput;

// The command-line front end's side of a task: it subscribes to the task's reports directly, so each is
// handled on the task's thread as it is sent, while the main thread waits for the task: records are kept,
// row statuses, progress, notices and problems are written as they come. The rows the tasks work on are the
// ones the command made from its arguments. When the card lacks room it answers the task's question itself:
// someone at a terminal can make room, a script cannot.
class CCommandLink {
public:
    // Which table of row statuses the task reports in.
    enum class RowKind { Update, Deletion };

    // cardRoot: the card the task works on, which the link watches while the card lacks room.
    CCommandLink(COutput& output, RowKind rowKind, const QString& cardRoot, bool reportProgress);
    CCommandLink(const CCommandLink&) = delete;
    CCommandLink& operator=(const CCommandLink&) = delete;

    // What the task reports through, and the rows it works on.
    CTaskLink& Link() { return m_link; }
    CTaskRows& Rows() { return m_rows; }

    // The records the refresh or scan handed over.
    const CCatalogue& Received() const { return m_received; }

    // The grid the update or deletion task reads: rows[0] is row 1. percentBase is the number of items the
    // task's counts of items done are taken against.
    void SetRows(const QVector<CGridRow>& rows, int percentBase);
    // Whether progress is written as lines (or JSON) too, not only drawn as a bar.
    void SetReportProgress(bool report) { m_reportProgress = report; }
    // Whether each update row's timings (CRowTimings) are written, as an event before its final status.
    void SetReportTimings(bool report) { m_reportTimings = report; }
    // The last status of a row, 0 when it had none.
    int RowState(int row) const { return m_rowStates.value(row, 0); }

    // Whether the refresh or scan ended ready, and otherwise the status it ended with.
    bool EndedReady() const { return m_endedReady; }
    QString LastStatusText() const { return m_lastStatusText; }

    // The text of a row status of this link's table.
    QString RowStatusText(int status) const;

private:
    void OnStatusText(const QString& text);
    void OnRowStatus(int row, int status);
    void OnProgress(int percent);
    void OnItemsDone(int items);
    void OnDownloadProgress(qint64 received, qint64 total);
    bool AnswerSpaceLow(uint64_t roomNeeded);
    void OnFinalMessage(const QString& text);
    void OnRowTimings(int row, const CRowTimings& timings);
    // The row as the command made it (rows count from 1).
    CGridRow RowAsGiven(int row) const;

    CTaskLink m_link;
    CTaskRows m_rows;
    COutput& m_output;
    const RowKind m_rowKind;
    const QString m_cardRoot;
    bool m_reportProgress;
    bool m_reportTimings = false;
    CCatalogue m_received;
    QVector<CGridRow> m_rowsGiven;
    int m_percentBase = 0;
    QMap<int, int> m_rowStates;
    bool m_endedReady = false;
    bool m_finalMessageShown = false;
    QString m_lastStatusText;
};
