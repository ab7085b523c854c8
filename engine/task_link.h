#pragma once

#include <QString>

#include <cstdint>

class CBrand;
class CCommonPackage;

// The long tasks (catalogue refresh, update, version scan, version deletion) run on worker threads and report
// only through a CTaskLink that their page (or the command-line front end, or a test) hands them. Every
// call is synchronous: it returns once the receiver has handled it, so the receiver's state changes before
// the task goes on. The message numbers are the program's own, so that a recorded trace reads the same as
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

// What a task sends and asks. Tasks call the public functions; a receiver implements the On... functions,
// which are called on the task's thread: a page hands each one to its own thread and waits for it, the
// command-line front end handles them directly. Records (brands, packages) are valid only during the call;
// the receiver copies what it keeps.
//
// Every call waits while the task is paused (TaskControlOfThisThread), before and after the receiver's part:
// a paused task reports nothing, and a pause that the receiver asks for while it handles a call (as the
// expert page does when the card lacks room) holds the task before its next step. A stop does not keep the
// calls from the receiver, which hears how the task ended.
class CTaskLink {
public:
    virtual ~CTaskLink() = default;

    void Busy();                                    // MM_BUSY
    void Idle();                                    // MM_IDLE
    void StatusText(const QString& text);           // PM_STATUS 0, text: the status line
    void RowStatus(int row, int status);            // PM_STATUS status, row (rows count from 1)
    void AddBrand(const CBrand& brand);             // PM_ADD_BRAND 0, brand
    void AddPackage(const CCommonPackage& package); // PM_ADD_PACKAGE 0, package
    void Progress(int percent);                     // PM_PROGRESS 0, percent; 100 returns the page to idle
    void ItemsDone(int items);                      // PM_PROGRESS items, 0: 0 counts as the percentage 0
    // PM_SPACE_LOW 0, row: the card lacks room for the staged brand package; the page may pause the task. The
    // task goes on only once the card's free space (FreeSpaceOnCard) exceeds roomNeeded: the staged tree's
    // size and the margin. False when the receiver cannot wait for room (a script, or no card to make room
    // on): the update ends there, saying why.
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

    // The number N of rows the update task walks (rows 1 to N): the expert page answers its product's
    // EntryCount. After a search the grid may show fewer rows; the rows it lacks read as clear.
    int RowCount();
    // A snapshot of one row (rows count from 1). The row the update task read last is the row it works on,
    // which the expert page marks while the task is paused.
    CGridRow ReadRow(int row);
    // At the end of a catalogue refresh or a version scan: the page shows the records it received as rows of
    // its grid (keeping the grid disabled meanwhile). The status of the ending follows only after it.
    void RebuildGrid();
    // The task's closing message (an information box with OK); returns once the user acknowledged it.
    void FinalMessage(const QString& text);

protected:
    virtual void OnBusy() = 0;
    virtual void OnIdle() = 0;
    virtual void OnStatusText(const QString& text) = 0;
    virtual void OnRowStatus(int row, int status) = 0;
    virtual void OnAddBrand(const CBrand& brand) = 0;
    virtual void OnAddPackage(const CCommonPackage& package) = 0;
    virtual void OnProgress(int percent) = 0;
    virtual void OnItemsDone(int items) = 0;
    virtual bool OnSpaceLow(int row, uint64_t roomNeeded) = 0;
    virtual void OnTaskEnded() = 0;
    virtual int OnRowCount() = 0;
    virtual CGridRow OnReadRow(int row) = 0;
    virtual void OnRebuildGrid() = 0;
    virtual void OnFinalMessage(const QString& text) = 0;
    // Receivers that show no download figures need not hear of them.
    virtual void OnDownloadProgress(qint64 /*received*/, qint64 /*total*/) {}
    // Only the command line shows them, when asked to (--timings).
    virtual void OnRowTimings(int /*row*/, const CRowTimings& /*timings*/) {}
    // The pages show a notice or a problem where they show the status text.
    virtual void OnNotice(const QString& text) { OnStatusText(text); }
    virtual void OnProblem(const QString& text) { OnStatusText(text); }
};
