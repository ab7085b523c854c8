#include "ui/version_manage_page.h"

#include "core/globals.h"
#include "core/program_folder.h"
#include "core/session.h"
#include "core/ui_strings.h"
#include "engine/card_store.h"
#include "engine/card_watch.h"
#include "engine/task_link.h"
#include "engine/version_manager.h"
#include "ui/caption_fit.h"
#include "ui/card_handback.h"
#include "ui/item_grid.h"
#include "ui/location_dialog.h"
#include "ui/message_box.h"
#include "ui/page_link.h"
#include "ui/page_worker.h"
#include "ui/status_colours.h"
#include "ui/status_line.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QHideEvent>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>

namespace {

// Grid columns: the tick box, the brand's name and path, the version to delete, the row's status.
constexpr int kVersionColumn = 3;
constexpr int kStatusColumn = 4;
constexpr int kRowHeight = 26;

} // namespace

// One task of the page on a thread of its own, with its own link: its reports reach the page in order, and
// each is told to the tests (ReportHandled) once the page has shown it.
class CVersionPage::CPageTask : private CTaskView {
public:
    CPageTask(CVersionPage* page, int number) : m_page(page), m_number(number) {}
    // A task still running when the page goes shows nothing more, is told to stop, and is waited for.
    ~CPageTask() override {
        m_pageLink.Close();
        m_worker.Close();
    }

    int Number() const { return m_number; }
    // Whether the task has returned and the page has shown all it sent.
    bool IsFinished() const { return !m_worker.IsRunning() && !m_pageLink.HasTaskUnshown(); }
    CTaskControl& Control() { return m_worker.Control(); }

    // Runs work(link) on the task's thread.
    void Start(const std::function<void(CTaskLink&)>& work) {
        m_pageLink.StartTask(m_worker, [this, work] { work(m_pageLink.Link()); });
    }

private:
    void ShowBusy(bool busy) override {
        Shown(busy ? MM_BUSY : MM_IDLE, 0, 0,
              [&] { m_page->ReportBusyOrIdle(this, busy ? MM_BUSY : MM_IDLE); });
    }
    void ShowStatusText(const QString& text) override {
        Shown(PM_STATUS, 0, 0, [&] { m_page->ShowStatus(text); });
    }
    void ShowRowStatus(int row, int status) override {
        Shown(PM_STATUS, status, row, [&] { m_page->SetRowState(row, status); });
    }
    void TakeBrand(const CBrand& brand) override {
        Shown(PM_ADD_BRAND, 0, 0, [&] { m_page->m_brands.AddBrand(brand); });
    }
    void ShowProgress(int percent) override {
        Shown(PM_PROGRESS, 0, percent, [&] { m_page->ShowProgress(this, percent); });
    }
    void ShowItemsDone(int items) override {
        Shown(PM_PROGRESS, items, 0, [&] { m_page->ShowItemsDone(this, items); });
    }
    void ShowTaskEnded() override {
        Shown(PM_TASK_ENDED, 0, 0, [&] { m_page->EndTask(this); });
    }
    void ShowGrid() override { m_page->FillRows(); }
    void ShowFinalMessage(const QString& text) override { ShowInfoMessage(m_page, text); }
    // Why a row failed (a brand's last version kept), which the closing status would replace at once.
    void ShowProblem(const QString& text) override { ShowInfoMessage(m_page, text); }

    void Shown(int message, int wParam, int lParam, const std::function<void()>& show) {
        show();
        emit m_page->ReportHandled(message, wParam, lParam);
    }

    CVersionPage* m_page;
    const int m_number;
    CPageLink m_pageLink{*this};
    CPageWorker m_worker; // after the link: the task has ended before its link goes
};

CVersionPage::CVersionPage(CSession& session, QWidget* mainWindow)
    : CPage(580, 256, mainWindow), m_session(session) {
    CreateControls();
    SetUpGrid();
}

CVersionPage::~CVersionPage() {
    m_cardWatch.reset();
    // Each task still running reports nothing more, is told to stop and is waited for.
    m_tasks.clear();
}

void CVersionPage::CreateControls() {
    m_statusLine = AddChild<CStatusLine>(0, 0, 230, 17);
    m_statusLine->SetWholeText(LookupText("status_findlatestupdateinfo"));

    auto* languageLabel = AddChild<QLabel>(1, 31, 48, 12);
    languageLabel->setText(LookupText("language"));
    languageLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The design's height of 105 units includes the opened list; the closed box lines up with the buttons.
    m_languageBox = AddChild<QComboBox>(64, 29, 48, 17);
    m_languageBox->setEditable(true);
    m_languageBox->setInsertPolicy(QComboBox::NoInsert);
    m_languageBox->setEnabled(false);
    CaptionField(languageLabel, m_languageBox);

    m_progressBar = AddChild<QProgressBar>(125, 29, 212, 17);
    m_progressBar->setRange(0, 100);
    m_progressBar->setValue(0);
    m_progressBar->hide();

    m_refreshButton = AddChild<QPushButton>(341, 29, 84, 17);
    m_refreshButton->setText(LookupText("flushall"));
    m_refreshButton->setAutoDefault(false);
    m_refreshButton->setEnabled(false);
    m_actionButton = AddChild<QPushButton>(433, 29, 132, 17);
    m_actionButton->setText(LookupText("delselectedproject"));
    SetOtherCaptions(m_actionButton, {LookupText("end")});
    m_actionButton->setAutoDefault(false);
    m_actionButton->setEnabled(false);

    m_grid = AddChild<CItemGrid>(0, 54, 576, 200);
    m_grid->setAccessibleName(LookupText("vermanagebtn"));
    m_grid->SetTickNameFormat(LookupText("tickdelete"));
    NameAfterCaption({m_refreshButton, m_actionButton});

    connect(m_refreshButton, &QPushButton::clicked, this, &CVersionPage::Refresh);
    connect(m_actionButton, &QPushButton::clicked, this, &CVersionPage::DeleteOrStop);
    connect(m_languageBox, &QComboBox::activated, this, &CVersionPage::ChangeLanguage);
    connect(m_grid, &CItemGrid::HeaderClicked, this, &CVersionPage::OnHeaderClicked);
    // A version chosen while the deletion runs is the one deleted at the brand's turn.
    connect(m_grid, &QTableWidget::itemChanged, this, [this](const QTableWidgetItem* cell) {
        if (cell->column() == kVersionColumn && m_deletionRows && m_state == Deleting)
            m_deletionRows->Write(cell->row() + 1, ReadRow(cell->row() + 1));
    });
}

void CVersionPage::SetUpGrid() {
    m_grid->Reset({LookupText("allselect"), LookupText("project"), LookupText("path"), LookupText("localver"),
                   LookupText("status")},
                  {125, 256, 256, 256, 256}, kRowHeight, kVersionColumn);
    m_grid->SetHeaderTicked(false);
}

bool CVersionPage::HasRunningTask() const {
    for (const auto& task : m_tasks) {
        if (!task->IsFinished())
            return true;
    }
    return false;
}

void CVersionPage::SetTaskControlsEnabled(bool enabled) {
    m_actionButton->setEnabled(enabled);
    m_refreshButton->setEnabled(enabled);
    m_languageBox->setEnabled(enabled);
    m_grid->setEnabled(enabled);
}

// The card must be known before anything is listed: asked for when it is not set or has gone. Then the
// grid starts empty and the page language returns to the language of the user interface.
bool CVersionPage::CheckCardLocation() {
    if (!CardIsPresent(m_session.cardRoot)) {
        CCardLocationDialog dialog(this);
        const bool confirmed = dialog.exec() == QDialog::Accepted;
        const QString path = dialog.ResultText().trimmed();
        if (!confirmed || path.isEmpty()) {
            m_statusLine->ShowMessage(LookupText("sdpathnotset"));
            return false;
        }
        if (!SetSdCardRoot(m_session, path)) {
            m_statusLine->ShowMessage(LookupText("sdpathnotvalid"));
            return false;
        }
    }
    SetUpGrid();
    FillLanguageBox();
    TakePageLanguageFromSelection();
    return true;
}

void CVersionPage::FillLanguageBox() {
    const QSignalBlocker quiet(m_languageBox);
    m_languageBox->clear();
    QStringList names;
    for (const CPackageLanguage& language : m_session.languages)
        names << language.displayName;
    names.sort(Qt::CaseInsensitive);
    m_languageBox->addItems(names);
    int chosen = names.isEmpty() ? -1 : 0;
    for (const CPackageLanguage& language : m_session.languages) {
        // The server writes its codes in capitals, the string files in small letters.
        if (language.code.compare(g_uiLang, Qt::CaseInsensitive) == 0) {
            chosen = qMax(0, m_languageBox->findText(language.displayName, Qt::MatchFixedString));
            break;
        }
    }
    m_languageBox->setCurrentIndex(chosen);
}

void CVersionPage::TakePageLanguageFromSelection() {
    const QString name = m_languageBox->itemText(m_languageBox->currentIndex());
    m_languageId.clear();
    for (const CPackageLanguage& language : m_session.languages) {
        if (language.displayName == name) {
            m_languageId = language.langId;
            break;
        }
    }
}

void CVersionPage::showEvent(QShowEvent* event) {
    CPage::showEvent(event);
    if (!event->spontaneous())
        WatchCards();
    // Asked after the navigation has finished showing the page, so that the location dialog comes up over
    // a page on display.
    if (!event->spontaneous() && m_state == NeverStarted)
        QMetaObject::invokeMethod(this, &CVersionPage::FirstStart, Qt::QueuedConnection);
}

void CVersionPage::hideEvent(QHideEvent* event) {
    CPage::hideEvent(event);
    if (!event->spontaneous())
        m_cardWatch.reset();
}

void CVersionPage::WatchCards() {
    if (m_cardWatch)
        return;
    m_cardWatch = std::make_unique<CCardWatch>();
    connect(m_cardWatch.get(), &CCardWatch::Changed, this, &CVersionPage::OnCardChange);
}

// Cards inserted and removed are told in the status line while the page shows. The list is of the chosen
// card: when that card comes back after it was removed, and the page is at rest, the list is made anew.
void CVersionPage::OnCardChange(const CCardChange& change) {
    m_statusLine->ShowMessage(CardChangeText(change, m_session.cardRoot));
    if (!VolumeHoldsFolder(change.volume, m_session.cardRoot))
        return;
    if (!change.appeared) {
        m_chosenCardGone = true;
        return;
    }
    if (!m_chosenCardGone || !CardIsPresent(m_session.cardRoot) || m_state != Idle || HasRunningTask())
        return;
    m_chosenCardGone = false;
    Refresh();
}

void CVersionPage::FirstStart() {
    if (m_state != NeverStarted || !isVisible())
        return;
    if (!CheckCardLocation()) {
        // Without a card the user can still ask again with the refresh button.
        m_refreshButton->setEnabled(true);
        return;
    }
    m_brands.Clear();
    if (!m_firstScanStarted) {
        m_firstScanStarted = true;
        SetTaskControlsEnabled(false);
        m_progressBar->show();
        StartScan();
    } else {
        // Another page of this run has had the automatic scan: this one lists on a refresh.
        m_refreshButton->setEnabled(true);
    }
    m_state = Idle;
    SetCaption(m_actionButton, LookupText("delselectedproject"));
}

void CVersionPage::Refresh() {
    if (!CheckCardLocation())
        return;
    SetTaskControlsEnabled(false);
    m_progressBar->show();
    m_brands.Clear();
    StartScan();
    m_state = Idle;
}

void CVersionPage::ChangeLanguage() {
    m_progressBar->show();
    SetUpGrid();
    m_brands.Clear();
    TakePageLanguageFromSelection();
    SetTaskControlsEnabled(false);
    StartScan();
    m_state = Idle;
    SetCaption(m_actionButton, LookupText("delselectedproject"));
}

void CVersionPage::DeleteOrStop() {
    if (m_state == Idle)
        StartDeletion();
    else if (m_state == Deleting)
        StopDeletion();
}

void CVersionPage::StartDeletion() {
    if (m_brands.m_brands.isEmpty())
        return;
    for (int i = 0; i < m_brands.m_brands.size(); ++i)
        m_brands.m_brands[i].m_selected = m_grid->IsTicked(i) ? 1 : 0;
    m_progressBar->show();
    m_refreshButton->setEnabled(false);
    // The task keeps its own list and rows: the fresh scan at its end replaces the page's.
    const QVector<CBrand> brands = m_brands.m_brands;
    QVector<CGridRow> rows;
    for (int row = 1; row <= m_grid->rowCount(); ++row)
        rows.append(ReadRow(row));
    m_deletionRows = std::make_shared<CTaskRows>(rows);
    StartTask([session = m_session, brands, taskRows = m_deletionRows](CTaskLink& link) {
        DeleteSelectedVersions(link, session, brands, *taskRows);
    });
    m_state = Deleting;
    SetCaption(m_actionButton, LookupText("end"));
    m_languageBox->setEnabled(false);
}

void CVersionPage::StopDeletion() {
    if (m_worker) {
        m_worker->Control().RequestStop();
        emit BusyChanged(false);
        // The deletion still finishes its brand; its last report frees the controls and scans again.
        m_actionButton->setEnabled(false);
    }
    m_state = Idle;
    m_progressBar->hide();
    m_statusLine->ShowMessage(LookupText("taskforceclosed"));
    SetCaption(m_actionButton, LookupText("delselectedproject"));
}

void CVersionPage::OnHeaderClicked(int column) {
    if (column != 0)
        return;
    m_grid->SetAllTicked(m_grid->IsHeaderTicked());
    m_grid->viewport()->update();
}

void CVersionPage::StartScan() {
    m_scanRunning = true;
    const QString language = m_languageId;
    StartTask(
        [session = m_session, language](CTaskLink& link) { ScanOlderVersions(link, session, language); });
}

void CVersionPage::StartTask(const std::function<void(CTaskLink&)>& work) {
    ReapFinishedTasks();
    m_tasks.push_back(std::make_unique<CPageTask>(this, ++m_lastTaskNumber));
    m_worker = m_tasks.back().get();
    m_worker->Start(work);
}

void CVersionPage::ReapFinishedTasks() {
    std::erase_if(m_tasks, [](const std::unique_ptr<CPageTask>& task) { return task->IsFinished(); });
}

bool CVersionPage::IsNewestTask(const CPageTask* task) const {
    return task->Number() == m_lastTaskNumber;
}

void CVersionPage::ForgetWorker(const CPageTask* task) {
    if (m_worker == task)
        m_worker = nullptr;
}

// A deletion ends after the scan that its last progress started has made the window busy: its idle would
// free the navigation under that scan. Only the newest task of the page speaks for it.
void CVersionPage::ReportBusyOrIdle(const CPageTask* task, int message) {
    if (IsNewestTask(task))
        emit BusyChanged(message == MM_BUSY);
}

void CVersionPage::ShowStatus(const QString& text) {
    m_statusLine->ShowMessage(text);
}

void CVersionPage::SetRowState(int row, int state) {
    const int gridRow = row - 1;
    if (gridRow < 0 || gridRow >= m_grid->rowCount())
        return;
    switch (state) {
    case kRowWaiting:
    case kRowDeleting:
        for (int column = 1; column <= kStatusColumn; ++column)
            m_grid->SetCellColour(gridRow, column,
                                  state == kRowWaiting ? kStatusWaitingColour : kStatusWorkingColour);
        m_grid->SetCellText(gridRow, kStatusColumn,
                            state == kRowWaiting ? QString() : LookupText("deleting"));
        break;
    case kRowDeleted:
        m_grid->SetCellColour(gridRow, kStatusColumn, kStatusDoneColour);
        m_grid->SetCellText(gridRow, kStatusColumn, LookupText("delcomplete"));
        break;
    case kRowDeleteFailed:
        m_grid->SetCellColour(gridRow, kStatusColumn, kStatusFailedColour);
        m_grid->SetCellText(gridRow, kStatusColumn, LookupText("delfail"));
        break;
    default:
        return;
    }
    if (!m_grid->isEnabled())
        return;
    // Rows being filled in show together at the end; a report shows its row at once.
    m_grid->scrollToItem(m_grid->item(gridRow, kStatusColumn));
    repaint();
}

void CVersionPage::ShowProgress(const CPageTask* task, int percent) {
    m_progressBar->setValue(percent);
    if (percent != 100)
        return;
    m_progressBar->hide();
    m_progressBar->setValue(0);
    SetTaskControlsEnabled(true);
    m_scanRunning = false;
    ForgetWorker(task);
}

void CVersionPage::ShowItemsDone(const CPageTask* task, int items) {
    // No items done is the report that only positions the bar (PM_PROGRESS 0, 0): it says nothing in the
    // status line.
    if (items == 0)
        return ShowProgress(task, 0);
    const int count = int(m_brands.m_brands.size());
    const int percent = count > 0 ? items * 100 / count : 100;
    m_progressBar->setValue(percent);
    m_statusLine->ShowMessage(QStringLiteral("%1:%2%").arg(LookupText("finishcout")).arg(percent));
    if (percent < 100)
        return;
    m_progressBar->hide();
    m_progressBar->setValue(0);
    SetTaskControlsEnabled(true);
    ForgetWorker(task);
    if (!HandedCardBackAtTheEnd())
        Refresh();
}

// The deletion's end, where the card can be handed back: a final message says that it has ended and offers
// to eject the card. A card handed back is not scanned again; the page waits for another (the refresh button
// asks for it). Elsewhere the status line alone tells the end, and the fresh scan follows.
bool CVersionPage::HandedCardBackAtTheEnd() {
    const QString cardRoot = m_session.cardRoot;
    if (!CanOfferEject(cardRoot) ||
        !ShowFinalMessageOfferingEject(this, LookupText("deletionended"), cardRoot))
        return false;
    // Its folder may stay behind on the machine's own disk: nothing may be listed or deleted there as the
    // card.
    m_session.cardRoot.clear();
    SetUpGrid();
    m_brands.Clear();
    SetTaskControlsEnabled(false);
    m_refreshButton->setEnabled(true);
    m_statusLine->ShowMessage(LookupText("cardhandedback").arg(cardRoot));
    return true;
}

void CVersionPage::EndTask(const CPageTask* task) {
    m_state = Idle;
    ForgetWorker(task);
    SetCaption(m_actionButton, LookupText("delselectedproject"));
    // A scan started meanwhile keeps the button until its own end; without a card there is nothing to delete.
    m_actionButton->setEnabled(!m_scanRunning && !m_session.cardRoot.isEmpty());
}

void CVersionPage::FillRows() {
    m_grid->setEnabled(false);
    for (const CBrand& brand : m_brands.m_brands) {
        QStringList versions;
        for (const CPackageVersion& version : brand.m_localVersions)
            versions << version.m_version;
        // Newest first, with the oldest chosen: the version most likely to go.
        const int row =
            m_grid->AddRow(brand.m_localVersions.size() > 1, {brand.m_name, brand.m_path}, versions);
        if (!versions.isEmpty())
            m_grid->SetChosenText(row, versions.last());
        SetRowState(row + 1, kRowWaiting);
        if (!brand.m_damagedVersions.isEmpty()) {
            m_grid->SetCellColour(row, kStatusColumn, kStatusFailedColour);
            m_grid->SetCellText(
                row, kStatusColumn,
                LookupText("versiondamaged").arg(brand.m_damagedVersions.join(QStringLiteral(", "))));
        }
    }
    m_grid->setEnabled(true);
}

CGridRow CVersionPage::ReadRow(int row) const {
    const CItemGrid::RowSnapshot snapshot = m_grid->Snapshot(row - 1);
    CGridRow gridRow;
    gridRow.ticked = snapshot.ticked;
    gridRow.name = snapshot.texts.value(0);
    gridRow.path = snapshot.texts.value(1);
    gridRow.versionLabel = snapshot.texts.value(2);
    return gridRow;
}
