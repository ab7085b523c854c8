#pragma once

#include "engine/catalogue_model.h"

#include <QObject>
#include <QString>
#include <QVector>

#include <cstdint>
#include <functional>
#include <mutex>

// The long tasks (catalogue refresh, update, version scan, version deletion) run on worker threads and report
// only through a CTaskLink that their page (or the command-line front end, or a test) hands them. The message
// numbers are the program's own, so that a recorded trace reads the same as
// the message tables of the pages and the main window.
enum TaskMessage : int {
    PM_TASK_ENDED = 1033,  // to the page: the task ended (its action button returns to idle)
    PM_STATUS = 1134,      // to the page: a status text, or a row's status
    PM_ADD_BRAND = 1135,   // to the page: a brand record to copy
    PM_PROGRESS = 1136,    // to the page: a percentage, or the number of items done
    PM_ADD_PACKAGE = 1139, // to the page: a common package record to copy
    PM_SPACE_LOW = 1225,   // to the expert page: the card lacks room for the staged brand package
    MM_BUSY = 1234,        // to the main window: a page task started, navigation is blocked
    MM_IDLE = 1235,        // to the main window: the task ended, navigation is free again
};

// The row statuses of the update task; the expert page shows each with the text of the key given.
enum UpdateRowStatus : int {
    kRowNotDone = 0,         // no status: a row prepared ahead that was unticked before its turn
    kRowDownloading = 1,     // "downloading"
    kRowInstalling = 2,      // "installing"
    kRowUpToDate = 3,        // "upgragecomplete": installed and verified, or already installed
    kRowDownloadFailed = 4,  // "downloadfail"
    kRowInstallFailed = 5,   // "installfail"
    kRowInstallAborted = 6,  // "installabort": failed while a stop was asked for
    kRowDownloadAborted = 7, // "downloadabort": failed while a stop was asked for
};

// The row states of the version deletion; the version management page shows each with the key given.
enum DeletionRowState : int {
    kRowWaiting = 0,      // grey text, no status
    kRowDeleting = 1,     // "deleting"
    kRowDeleted = 2,      // "delcomplete"
    kRowDeleteFailed = 3, // "delfail"
};

// One row of a page's item grid as a task reads it: a copy taken by the page when asked, so the task never
// touches a widget.
struct CGridRow {
    bool ticked = false;  // column 0; a row that does not exist or has no tick box reads as clear
    QString name;         // column 1
    QString path;         // column 2: the brand path; empty for a common package
    QString versionLabel; // column 3: the expert page's chosen VersionChoices text ("V1.2 | 2020-01-02"),
                          // or the version management page's chosen local version ("V1.2")
};

// Where an update row's time went, in seconds: its package's download and extraction (counted while each ran,
// not while it waited for its turn at the line or at the decoding), writing its files onto the card and
// putting them in place, the flushes of the card and reading its files back; waiting is the rest of the time
// from the start of its first download to its end (for the line, the decoding, its turn, room on the card,
// the row before).
struct CRowTimings {
    double downloading = 0;
    double waiting = 0;
    double extracting = 0;
    double copying = 0;
    double flushing = 0;
    double readingBack = 0;
};

// The rows of a page's grid that a task works on (the update, the deletion): the snapshot the page took when
// it started the task, with the changes the user made since (a tick, a version chosen), which the page writes
// here as they happen. The task reads a row at its turn, and never waits for the page to do so. Safe to use
// from any thread.
class CTaskRows {
public:
    CTaskRows() = default;
    explicit CTaskRows(QVector<CGridRow> rows) : m_rows(std::move(rows)) {}

    // The number N of rows the task walks (rows 1 to N).
    int Count() const;
    // A copy of one row (rows count from 1); a row that does not exist reads as clear. The row read last is
    // the one the task works on.
    CGridRow Read(int row);
    // The row the task read last, 0 before it read any.
    int LastRead() const;
    // The user changed a row while the task runs; a row beyond the count is ignored.
    void Write(int row, const CGridRow& cells);
    void SetTicked(int row, bool ticked);
    // All rows anew, the count with them.
    void SetAll(QVector<CGridRow> rows);

private:
    mutable std::mutex m_mutex; // guards everything below
    QVector<CGridRow> m_rows;
    int m_lastRead = 0;
};

// What a task reports, and the one thing it asks. Tasks call the public functions, on their own thread or on
// the threads of their work aside; each report goes out as a value through the signal named after it, one at
// a time. A front end subscribes to the signals it shows: a page through a queued connection (the task never
// waits for the page), the command line and the tests directly on the task's thread. Signals from one task
// reach a receiver in the order they were sent.
//
// Every report waits while the task is paused (TaskControlOfThisThread), before and after it goes out: a
// paused task reports nothing, and a pause that a direct receiver asks for while it handles a report holds
// the task before its next step. A stop does not keep the reports from the receiver, which hears how the
// task ended.
class CTaskLink : public QObject {
    Q_OBJECT
public:
    // The question a task asks when the card lacks room for the staged brand package of the row: whether the
    // front end waits until there is room. It runs on the task's thread, and may wait itself (the command
    // line watches the card); a page pauses the task and answers at once, and the user's "continue" lets the
    // task go on. Without one the task cannot wait for room.
    using RoomQuestion = std::function<bool(int row, uint64_t roomNeeded)>;
    void SetRoomQuestion(RoomQuestion question);

    void Busy();                                    // MM_BUSY
    void Idle();                                    // MM_IDLE
    void StatusText(const QString& text);           // PM_STATUS 0, text: the status line
    void RowStatus(int row, int status);            // PM_STATUS status, row (rows count from 1)
    void AddBrand(const CBrand& brand);             // PM_ADD_BRAND 0, brand
    void AddPackage(const CCommonPackage& package); // PM_ADD_PACKAGE 0, package
    void Progress(int percent);                     // PM_PROGRESS 0, percent; 100 returns the page to idle
    void ItemsDone(int items);                      // PM_PROGRESS items, 0: 0 counts as the percentage 0
    // PM_SPACE_LOW 0, row: the card lacks room for the staged brand package. Asks the room question, then
    // tells SpaceLowSent. The task goes on only once the card's free space (FreeSpaceOnCard) exceeds
    // roomNeeded: the staged tree's size and the margin. False when the front end cannot wait for room (a
    // script, or no card to make room on): the update ends there, saying why.
    bool SpaceLow(int row, uint64_t roomNeeded);
    void TaskEnded(); // PM_TASK_ENDED
    // A sentence for the user about what the task waits for (PM_STATUS 0, text, where the page shows it).
    void Notice(const QString& text);
    // A sentence for the user about why the row at work failed (which path stood in the way, say). The
    // expert page shows it with the final message as well, where it cannot scroll past.
    void Problem(const QString& text);
    // How far the package download of the update task has come (total -1 when the server announced no
    // size).
    void DownloadProgress(qint64 received, qint64 total);
    // Just before an update row's final status: where the row's time went.
    void RowTimings(int row, const CRowTimings& timings);
    // At the end of a catalogue refresh or a version scan: the page shows the records it received as rows of
    // its grid (keeping the grid disabled meanwhile). The status of the ending follows only after it.
    void RebuildGrid();
    // The task's closing message (an information box with OK). The task does not wait for the user: it has
    // let the card go before, and the page holds the reports after it until the box is closed.
    void FinalMessage(const QString& text);

signals:
    void BusySent(bool busy); // MM_BUSY (true), MM_IDLE (false)
    void StatusTextSent(const QString& text);
    void RowStatusSent(int row, int status);
    void BrandSent(const CBrand& brand);
    void PackageSent(const CCommonPackage& package);
    void ProgressSent(int percent);
    void ItemsDoneSent(int items);
    void SpaceLowSent(int row, quint64 roomNeeded);
    void TaskEndedSent();
    void NoticeSent(const QString& text);
    void ProblemSent(const QString& text);
    void DownloadProgressSent(qint64 received, qint64 total);
    void RowTimingsSent(int row, const CRowTimings& timings);
    void GridRebuildSent();
    void FinalMessageSent(const QString& text);

private:
    // Passes the pause gate, sends under the lock (one report at a time, whichever thread of the task sends
    // it), and passes the gate again.
    template <class Send> void Report(const Send& send);

    std::mutex m_sending;
    RoomQuestion m_roomQuestion;
};
