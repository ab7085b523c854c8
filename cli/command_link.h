#pragma once

#include "engine/catalogue_model.h"
#include "engine/task_link.h"

#include <QMap>
#include <QString>
#include <QVector>

class COutput;

// The link of the command-line front end. Every call is handled right where it is made, on the task's
// thread, while the main thread waits for the task: records are kept, row statuses, progress, notices and
// problems are written as they come, and the grid the tasks read is the one the command made from its
// arguments.
class CCommandLink : public CTaskLink {
public:
    // Which table of row statuses the task reports in.
    enum class RowKind { Update, Deletion };

    // cardRoot: the card the task works on, which the link watches while the card lacks room.
    CCommandLink(COutput& output, RowKind rowKind, const QString& cardRoot, bool reportProgress);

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

protected:
    void OnBusy() override {}
    void OnIdle() override {}
    void OnStatusText(const QString& text) override;
    void OnRowStatus(int row, int status) override;
    void OnAddBrand(const CBrand& brand) override;
    void OnAddPackage(const CCommonPackage& package) override;
    void OnProgress(int percent) override;
    void OnItemsDone(int items) override;
    void OnDownloadProgress(qint64 received, qint64 total) override;
    bool OnSpaceLow(int row, uint64_t roomNeeded) override;
    void OnTaskEnded() override {}
    int OnRowCount() override;
    CGridRow OnReadRow(int row) override;
    void OnRebuildGrid() override {}
    void OnFinalMessage(const QString& text) override;
    void OnNotice(const QString& text) override;
    void OnProblem(const QString& text) override;
    void OnRowTimings(int row, const CRowTimings& timings) override;

private:
    COutput& m_output;
    const RowKind m_rowKind;
    const QString m_cardRoot;
    bool m_reportProgress;
    bool m_reportTimings = false;
    CCatalogue m_received;
    QVector<CGridRow> m_rows;
    int m_percentBase = 0;
    QMap<int, int> m_rowStates;
    bool m_endedReady = false;
    bool m_finalMessageShown = false;
    QString m_lastStatusText;
};
