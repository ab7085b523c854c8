#pragma once

#include "engine/catalogue_model.h"
#include "engine/download_meter.h"
#include "engine/task_link.h"
#include "engine/update_task.h"
#include "ui/page.h"
#include "ui/page_link.h"
#include "ui/page_worker.h"

#include <QColor>
#include <QElapsedTimer>
#include <QMap>
#include <QSet>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>

class CCardWatch;
class CComboCompletion;
class CItemGrid;
class CStatusLine;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableWidgetItem;
struct CSession;

// The expert page: what the server offers for the chosen serial number and package language beside what
// the card holds, the versions to install, and the update itself. It owns the catalogue it shows, runs the
// catalogue refresh and the update task on a worker thread, shows their reports, and pauses, continues and
// stops the update. Reachable after a login. It works for the session it is handed (the program's): the
// serial number, the package language and the card it chooses go there, and each task gets a copy.
class CExpertPage : public CPage, private CTaskView {
    Q_OBJECT
public:
    enum PageState {
        NotLoaded = 0,     // never shown with a card root
        Idle = 1,          // loaded; a refresh may be running
        Updating = 2,      // the update task runs
        PausedByUser = 3,  // the user paused the update
        PausedForRoom = 4, // the update waits until the card has room for the staged brand package
    };

    // The columns of the item grid.
    enum GridColumn { TickColumn = 0, NameColumn, PathColumn, VersionColumn, StatusColumn };

    CExpertPage(CSession& session, QWidget* parent);
    ~CExpertPage() override;

    // When the main window closes during a task: asks every task to stop (the row at work fails, nothing of
    // it is put in place), forgets the page's task and frees the navigation. The page waits for the task's
    // end only when it is destroyed.
    void StopTasks();

    // Shows the catalogue as rows of the grid: common packages first, then brands, in the order received.
    void RebuildGrid();

    int State() const { return m_state; }
    const CCatalogue& Catalogue() const { return m_catalogue; }
    bool IsListShown() const { return m_listShown; }
    // Whether a task (refresh or update) has not yet returned, or the page has not yet shown its last report.
    bool IsWorkerRunning() const { return m_worker.IsRunning() || m_pageLink->HasTaskUnshown(); }
    // The control of the page's tasks (pause, continue, stop).
    CTaskControl& TaskControl() { return m_worker.Control(); }
    // The status line as plain text: the label, its separator and the current status.
    QString StatusLineText() const;
    QString LanguageCode() const { return m_languageCode; }
    QString LanguageId() const { return m_languageId; }

    // The link the page's tasks report through; tests report through it as a task would.
    CTaskLink& TaskLink() { return m_pageLink->Link(); }

    CItemGrid* Grid() const { return m_grid; }
    QProgressBar* ProgressBar() const { return m_progress; }
    CComboCompletion* SerialNumberBox() const { return m_serialBox; }
    QComboBox* LanguageBox() const { return m_languageBox; }
    QLineEdit* SearchEdit() const { return m_searchEdit; }
    QPushButton* SearchButton() const { return m_searchButton; }
    QLineEdit* CardRootEdit() const { return m_cardRootEdit; }
    QPushButton* BrowseButton() const { return m_browseButton; }
    QPushButton* RefreshButton() const { return m_refreshButton; }
    QPushButton* ActionButton() const { return m_actionButton; }
    QLabel* DownloadLabel() const { return m_downloadLabel; }
    // What tells the page of cards inserted and removed while it shows; none while it is hidden.
    const CCardWatch* CardWatch() const { return m_cardWatch.get(); }

signals:
    // A task of the page started (true) or ended (false): the main window blocks its navigation meanwhile.
    void BusyChanged(bool busy);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void CreateControls();
    void ConnectControls();
    void SetStatusText(const QString& text);
    void ResetGrid();
    void BeginFillingGrid();
    void EndFillingGrid();
    void AddRowForEntry(const QString& name, const QString& path, const QStringList& choices, bool ticked);
    void ShowStatusCell(int gridRow, const QString& text, const QColor& colour);
    void MarkRowsStopped(int row);
    void RestoreStoppedRows();

    // Showing, choosing and refreshing.
    void WatchCards();
    void OnShown();
    void AskForCardRoot();
    void FillLanguageBox();
    void FillSerialNumberBox();
    void PreselectLanguage();
    void TakeSelectedLanguage();
    // Everything that starts a task or a call, while one runs.
    void DisableTaskStarters();
    void Refresh();
    void OnLanguageChosen();
    void OnSerialNumberChosen();
    void ShowLanguagesWaiting(bool waiting);
    void TakeLanguagesOf(const CSession& listed);
    void Search();
    void Browse();
    void OnHeaderClicked(int column);

    // Button 1001.
    void OnActionButton();
    void StartUpdate();
    void PauseUpdate();
    void ContinueUpdate();
    void ContinueAfterSpacePause();
    void ReturnToIdle();
    bool IsUpdateInProgress() const;

    // The tasks' reports, on the UI thread (CTaskView).
    void ShowBusy(bool busy) override { emit BusyChanged(busy); }
    void ShowStatusText(const QString& text) override { SetStatusText(text); }
    void ShowRowStatus(int row, int status) override;
    void ShowProgress(int percent) override;
    void ShowItemsDone(int items) override;
    void ShowGrid() override { RebuildGrid(); }
    void ShowFinalMessage(const QString& text) override;
    void TakeBrand(const CBrand& brand) override { m_catalogue.AddBrand(brand); }
    void TakePackage(const CCommonPackage& package) override { m_catalogue.AddPackage(package); }
    void ShowSpaceLow(int row, uint64_t roomNeeded) override;
    void ShowProblem(const QString& text) override;
    void ShowDownloadProgress(qint64 received, qint64 total) override;
    // What the update that worked on taskRows left: the versions it found installed, and the entries'
    // choices.
    void TakeUpdateOutcome(const CUpdateOutcome& outcome, const CTaskRows* taskRows);
    void ShowCardHandedBack();
    // The grid's row (from 1) as the update task reads it.
    CGridRow RowForTask(int row) const;
    // The user changed a cell while the update runs: the task reads the row so at its turn.
    void TellTaskOfRow(const QTableWidgetItem* cell);

    // Workers.
    void StartRefreshTask();
    void StartWorker(std::function<void()> task);

    CStatusLine* m_statusLine = nullptr;
    QProgressBar* m_progress = nullptr;
    CComboCompletion* m_serialBox = nullptr;
    QComboBox* m_languageBox = nullptr;
    QLineEdit* m_searchEdit = nullptr;
    QPushButton* m_searchButton = nullptr;
    QLineEdit* m_cardRootEdit = nullptr;
    QPushButton* m_browseButton = nullptr;
    QPushButton* m_refreshButton = nullptr;
    QPushButton* m_actionButton = nullptr;
    QLabel* m_downloadLabel = nullptr;
    CItemGrid* m_grid = nullptr;

    bool HasCardRoot() const;

    CSession& m_session;
    CCatalogue m_catalogue;
    int m_state = NotLoaded;
    // The first showing starts a refresh only once; each sortable column remembers its direction (the first
    // click sorts descending).
    bool m_refreshStartedOnce = false;
    bool m_sortAscending[5] = {true, true, true, true, true};
    // What the card must have free before the update may go on after a low-room pause (PM_SPACE_LOW).
    uint64_t m_roomNeeded = 0;
    QString m_languageCode;
    QString m_languageId;
    bool m_listShown = false;
    bool m_filling = false; // rows are being added: they are scrolled into view once they are all in

    // The rows downloading or installing: the row at work, and the row prepared ahead of it.
    QSet<int> m_rowsAtWork;
    // The rows marked "stopin" while the update is paused, with what their status cells showed before.
    struct StoppedRow {
        QString text;
        QColor colour;
    };
    QMap<int, StoppedRow> m_stoppedRows;

    CDownloadMeter m_downloadMeter;
    int m_downloadRow = 0; // the row whose download figures the label shows
    QElapsedTimer m_downloadClock;

    // Since the running update started: a long one that ends while the window is not active is told to the
    // desktop.
    QElapsedTimer m_updateClock;
    // The card root that the user handed back with the update's final message, until the page is idle again
    // and shows it.
    QString m_handedBackCard;

    // Why rows of the running update failed, shown with its final message.
    QStringList m_problems;
    // What the status line said before the page asked for a serial number's languages.
    QString m_statusBeforeWait;

    std::unique_ptr<CCardWatch> m_cardWatch;
    // The rows the running update works on, as the page took them at its start and the user changed them
    // since.
    std::shared_ptr<CTaskRows> m_taskRows;
    std::unique_ptr<CPageLink> m_pageLink;
    CPageWorker m_worker;     // after the link: the task has ended before its link goes
    bool m_hasWorker = false; // the page still counts on the worker: cleared at idle and by StopTasks
};
