#pragma once

#include "engine/catalogue_model.h"
#include "ui/page.h"

#include <functional>
#include <memory>
#include <vector>

class CCardWatch;
struct CCardChange;
class CItemGrid;
struct CGridRow;
class CStatusLine;
class CTaskLink;
class CTaskRows;
class QComboBox;
class QProgressBar;
class QPushButton;
struct CSession;

// The version management page: lists, for a language the user picks, every brand with more than one
// version on the card, and deletes the version chosen in each ticked row. The scan and the deletion run on
// worker threads and report through a task link whose every call this page handles on its own thread.
// While a scan runs the main window is busy; while versions are deleted the navigation stays free.
class CVersionPage : public CPage {
    Q_OBJECT
public:
    // Control ids of the page's design.
    static constexpr int kStatusLineId = 1020;
    static constexpr int kLanguageBoxId = 1089;
    static constexpr int kProgressBarId = 1013;
    static constexpr int kRefreshButtonId = 1024;
    static constexpr int kActionButtonId = 1001;
    static constexpr int kGridId = 1071;

    // The page's states: no scan has run yet; idle or scanning; deleting.
    enum State { NeverStarted = 0, Idle = 1, Deleting = 2 };

    // session: the program's session; the card chosen here goes there, and each task gets a copy.
    CVersionPage(CSession& session, QWidget* mainWindow);
    ~CVersionPage() override;

    int PageState() const { return m_state; }
    const CCatalogue& Brands() const { return m_brands; }
    QString PageLanguage() const { return m_languageId; }
    // Whether a task of this page is still running (the one the page waits for, or a stopped one).
    bool HasRunningTask() const;

    CStatusLine* StatusLine() const { return m_statusLine; }
    QComboBox* LanguageBox() const { return m_languageBox; }
    QProgressBar* ProgressBar() const { return m_progressBar; }
    QPushButton* RefreshButton() const { return m_refreshButton; }
    QPushButton* ActionButton() const { return m_actionButton; }
    CItemGrid* Grid() const { return m_grid; }
    // What tells the page of cards inserted and removed while it shows; none while it is hidden.
    const CCardWatch* CardWatch() const { return m_cardWatch.get(); }

signals:
    // A task of the page started (true) or ended (false): the main window blocks its navigation meanwhile.
    void BusyChanged(bool busy);
    // A report of a worker has been handled: the message number and its two parameters (0 for a text or a
    // record).
    void ReportHandled(int message, int wParam, int lParam);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    class CPageTask;

    void CreateControls();
    void SetUpGrid();
    bool CheckCardLocation();
    void FillLanguageBox();
    void TakePageLanguageFromSelection();
    void SetTaskControlsEnabled(bool enabled);

    void WatchCards();
    void OnCardChange(const CCardChange& change);
    void FirstStart();
    void Refresh();
    void ChangeLanguage();
    void DeleteOrStop();
    void StartDeletion();
    void StopDeletion();
    void OnHeaderClicked(int column);

    void StartScan();
    void StartTask(const std::function<void(CTaskLink&)>& work);
    void ReapFinishedTasks();
    bool IsNewestTask(const CPageTask* task) const;
    void ForgetWorker(const CPageTask* task);

    // The reports of the workers, on this page's thread.
    void ReportBusyOrIdle(const CPageTask* task, int message);
    void ShowStatus(const QString& text);
    void SetRowState(int row, int state);
    void ShowProgress(const CPageTask* task, int percent);
    void ShowItemsDone(const CPageTask* task, int items);
    bool HandedCardBackAtTheEnd();
    void EndTask(const CPageTask* task);
    void FillRows();
    CGridRow ReadRow(int row) const;

    CStatusLine* m_statusLine = nullptr;
    QComboBox* m_languageBox = nullptr;
    QProgressBar* m_progressBar = nullptr;
    QPushButton* m_refreshButton = nullptr;
    QPushButton* m_actionButton = nullptr;
    CItemGrid* m_grid = nullptr;

    CSession& m_session;
    int m_state = NeverStarted;
    bool m_firstScanStarted = false; // the automatic scan of the first showing runs once
    CCatalogue m_brands;             // only its brand list is used
    QString m_languageId;            // the language the page lists brands for
    bool m_scanRunning = false;
    std::unique_ptr<CCardWatch> m_cardWatch;
    bool m_chosenCardGone = false; // the card the page lists was removed while the page showed

    // Every task started and not yet joined; m_worker is the one the page waits for, none after its final
    // report or a stop. Tasks are numbered as they start, so a report can tell whether a newer one exists.
    std::vector<std::unique_ptr<CPageTask>> m_tasks;
    // The rows the running deletion works on, with the versions the user chose since it started.
    std::shared_ptr<CTaskRows> m_deletionRows;
    CPageTask* m_worker = nullptr;
    int m_lastTaskNumber = 0;
};
