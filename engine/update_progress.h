#pragma once

#include <QtGlobal>

#include <map>
#include <mutex>

// How far an update has come, in bytes of the whole update: every ticked row's package counts once for its
// download and once more for its installation (extraction and copy), so that a bar that follows it moves with
// the bytes that arrive and with the rows that reach the card, whichever row is at work. A row's size is its
// package's once known; until then it is taken as the mean of the sizes known, so that no row counts for
// nothing. Rows that do not count (unticked, already on the card) are never added.
//
// The percentage stays below 100 until the update has ended. A size learnt late, a row added or dropped, or a
// download started again may make it smaller than one told before: whoever tells it keeps the larger (the
// update's shared link does, in the order the figures are sent). Used from every thread of the update at
// once.
class CUpdateProgress {
public:
    // A row that counts; adding it again changes nothing.
    void AddRow(int row);
    // A row that no longer counts (unticked by its turn).
    void DropRow(int row);
    // A report of the row's download: received of total bytes (total -1 when the server named no size).
    void Downloaded(int row, qint64 received, qint64 total);
    // The row's package is here whole, with this many bytes.
    void DownloadEnded(int row, qint64 bytes);
    void Extracted(int row);
    // The row's turn is over, whatever its outcome.
    void RowEnded(int row);

    // The share of the update done, in percent: at most 99.
    int Percent();

private:
    struct Row {
        qint64 size = -1;    // the package's bytes; -1 until known
        qint64 received = 0; // the most its download came to
        bool downloaded = false;
        bool extracted = false;
        bool ended = false;
    };
    double Fraction() const;

    std::mutex m_mutex; // guards everything below
    std::map<int, Row> m_rows;
};
