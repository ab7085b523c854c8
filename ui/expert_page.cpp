#include "ui/expert_page.h"

#include "core/globals.h"
#include "core/program_folder.h"
#include "core/session.h"
#include "core/settings.h"
#include "core/ui_strings.h"
#include "engine/card_store.h"
#include "engine/card_watch.h"
#include "engine/catalogue_refresh.h"
#include "engine/update_task.h"
#include "install/folder_operations.h"
#include "platform/card_drive.h"
#include "server/login_calls.h"
#include "ui/caption_fit.h"
#include "ui/card_handback.h"
#include "ui/combo_completion.h"
#include "ui/desktop_notice.h"
#include "ui/item_grid.h"
#include "ui/location_dialog.h"
#include "ui/message_box.h"
#include "ui/status_colours.h"
#include "ui/status_line.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>

namespace {

// The grid's design: 26-pixel rows, 125 pixels for the tick column and 256 for each of the others.
constexpr int kRowHeight = 26;
// One width for each header text in ResetGrid, so a new column needs an entry in both places.
const QList<int> kColumnWidths{125, 256, 256, 256, 256};

// Whether folder lies on a removable medium: it, or a folder above it, is the root of one.
bool IsOnRemovableDrive(const QString& folder) {
    // Read once before the walk, so that every level is compared with the same list of roots.
    const QStringList extraRoots = ExtraCardRoots();
    QString level = QDir::cleanPath(folder);
    while (!level.isEmpty()) {
        // The folder itself is tested first, then each one above it: for /media/card/data the walk
        // tries /media/card/data, /media/card, /media and /.
        if (IsRemovableRoot(level, extraRoots))
            return true;
        // At the top the path of "/" is "/" again, so an unchanged parent is the sign that nothing
        // is left to try. Without that check the loop would not end.
        const QString parent = QFileInfo(level).path();
        if (parent == level)
            break;
        level = parent;
    }
    return false;
}

// The language of the list shown under a display name; the first one when several share it.
const CPackageLanguage* LanguageByDisplayName(const QVector<CPackageLanguage>& languages,
                                              const QString& displayName) {
    for (const CPackageLanguage& language : languages) {
        if (language.displayName == displayName)
            return &language;
    }
    return nullptr;
}

// The looked-up text, a colon and the figure: 40 gives a line that ends in ":40%".
QString PercentText(int percent) {
    return QStringLiteral("%1:%2%").arg(LookupText("finishcout")).arg(percent);
}

// How the update ended, in a few words, by its final message.
QString EndingSummary(const QString& finalMessage) {
    if (finalMessage == LookupText("updatetaskcomplete"))
        return LookupText("noticeupdatedone");
    if (finalMessage == LookupText("taskforceclosed"))
        return LookupText("noticeupdatestopped");
    return LookupText("noticeupdatefailed");
}

} // namespace

CExpertPage::CExpertPage(CSession& session, QWidget* parent)
    : CPage(800, 304, parent), m_session(session),
      m_pageLink(std::make_unique<CPageLink>(static_cast<CTaskView&>(*this),
                                             [](int /*row*/, uint64_t /*roomNeeded*/) {
                                                 // Asked on the task's thread: the task holds itself before
                                                 // the page shows why, and goes on when the user continues
                                                 // with room made.
                                                 TaskControlOfThisThread().Pause();
                                                 return true;
                                             })) {
    CreateControls();
    ConnectControls();
    m_worker.SetWaitingShown([this](bool waiting) { ShowLanguagesWaiting(waiting); });
    ResetGrid();
    m_downloadClock.start();
}

CExpertPage::~CExpertPage() {
    m_cardWatch.reset();
    // A task still running is told to stop (nothing half-done of its row is put in place) and waited for; its
    // reports meanwhile change nothing here.
    m_worker.Close();
    m_pageLink->Close();
}

bool CExpertPage::HasCardRoot() const {
    return CardIsPresent(m_session.cardRoot);
}

QString CExpertPage::StatusLineText() const {
    return m_statusLine->PlainText();
}

void CExpertPage::CreateControls() {
    m_statusLine = AddChild<CStatusLine>(8, 4, 784, 20);
    m_statusLine->setContentsMargins(8, 0, 8, 0);
    m_statusLine->SetWholeText(LookupText("status_findlatestupdateinfo"));

    m_progress = AddChild<QProgressBar>(8, 27, 784, 7);
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->setTextVisible(false);
    m_progress->hide();

    // The serial number label is the same in every language.
    auto* serialNumberLabel = AddChild<QLabel>(8, 40, 16, 12);
    serialNumberLabel->setText(QStringLiteral("SN"));
    m_serialBox = AddChild<CComboCompletion>(26, 38, 90, 14);
    CaptionField(serialNumberLabel, m_serialBox);
    auto* languageLabel = AddChild<QLabel>(124, 40, 40, 12);
    languageLabel->setText(LookupText("language"));
    m_languageBox = AddChild<QComboBox>(166, 38, 90, 14);
    CaptionField(languageLabel, m_languageBox);
    auto* searchLabel = AddChild<QLabel>(264, 40, 40, 12);
    searchLabel->setText(LookupText("project"));
    m_searchEdit = AddChild<QLineEdit>(306, 38, 120, 14);
    CaptionField(searchLabel, m_searchEdit);
    m_searchButton = AddChild<QPushButton>(430, 38, 44, 14);
    m_searchButton->setText(LookupText("searchbtn"));

    auto* cardRootLabel = AddChild<QLabel>(8, 58, 66, 12);
    cardRootLabel->setText(LookupText("sdpath"));
    m_cardRootEdit = AddChild<QLineEdit>(76, 56, 230, 14);
    CaptionField(cardRootLabel, m_cardRootEdit);
    m_browseButton = AddChild<QPushButton>(310, 56, 44, 14);
    m_browseButton->setText(LookupText("choose"));
    m_downloadLabel = AddChild<QLabel>(360, 56, 290, 14);

    m_refreshButton = AddChild<CWrapButton>(654, 38, 64, 32);
    m_refreshButton->setText(LookupText("flushall"));
    m_actionButton = AddChild<CWrapButton>(724, 38, 68, 32);
    m_actionButton->setText(LookupText("updatingselectedproject"));
    SetOtherCaptions(m_actionButton, {LookupText("end"), LookupText("continue")});

    m_grid = AddChild<CItemGrid>(8, 76, 784, 222);
    m_grid->setAccessibleName(LookupText("professormode"));
    m_grid->SetTickNameFormat(LookupText("tickupdate"));
    NameAfterCaption({m_searchButton, m_browseButton, m_refreshButton, m_actionButton});

    // Until the page is loaded only the status line and the grid work; the card box never does.
    for (QWidget* control :
         std::initializer_list<QWidget*>{m_serialBox, m_languageBox, m_searchEdit, m_searchButton,
                                         m_cardRootEdit, m_browseButton, m_refreshButton, m_actionButton})
        control->setEnabled(false);
    // Enter belongs to nobody on this page, not even a focused button, and Escape closes nothing.
    for (QPushButton* button : {m_searchButton, m_browseButton, m_refreshButton, m_actionButton})
        button->setAutoDefault(false);
    KeepEnterAndEscape();
    for (QLineEdit* edit : {m_searchEdit, m_cardRootEdit})
        CenterEditTextVertically(edit);
}

void CExpertPage::ConnectControls() {
    connect(m_refreshButton, &QPushButton::clicked, this, &CExpertPage::Refresh);
    connect(m_searchButton, &QPushButton::clicked, this, &CExpertPage::Search);
    connect(m_browseButton, &QPushButton::clicked, this, &CExpertPage::Browse);
    connect(m_actionButton, &QPushButton::clicked, this, &CExpertPage::OnActionButton);
    connect(m_languageBox, &QComboBox::activated, this, &CExpertPage::OnLanguageChosen);
    connect(m_serialBox, &QComboBox::activated, this, &CExpertPage::OnSerialNumberChosen);
    connect(m_serialBox, &CComboCompletion::SelectionConfirmed, this, &CExpertPage::OnSerialNumberChosen);
    connect(m_grid, &CItemGrid::HeaderClicked, this, &CExpertPage::OnHeaderClicked);
    connect(m_grid, &QTableWidget::itemChanged, this, &CExpertPage::TellTaskOfRow);
}

void CExpertPage::SetStatusText(const QString& text) {
    m_statusLine->ShowMessage(text);
}

void CExpertPage::ResetGrid() {
    m_grid->Reset({LookupText("allselect"), LookupText("project"), LookupText("path"),
                   LookupText("updatever"), LookupText("status")},
                  kColumnWidths, kRowHeight, VersionColumn);
}

void CExpertPage::AddRowForEntry(const QString& name, const QString& path, const QStringList& choices,
                                 bool ticked) {
    const int gridRow = m_grid->AddRow(ticked, {name, path, QString(), QString()}, choices);
    ShowRowStatus(gridRow + 1, 0);
}

// The rows are added with the grid disabled. Each new row would scroll itself into view; with a long list
// that alone held the event loop up, so the grid scrolls once, to the last row, where the rows would have
// left it.
void CExpertPage::BeginFillingGrid() {
    m_grid->setEnabled(false);
    m_filling = true;
}

void CExpertPage::EndFillingGrid() {
    m_filling = false;
    m_grid->ScrollToLastRow(StatusColumn);
    m_grid->viewport()->update();
    m_grid->setEnabled(true);
}

void CExpertPage::RebuildGrid() {
    BeginFillingGrid();
    QStringList choices;
    for (const CCommonPackage& package : m_catalogue.m_packages) {
        package.VersionChoices(choices);
        AddRowForEntry(package.m_name, QString(), choices, package.NeedsUpdate());
    }
    for (const CBrand& brand : m_catalogue.m_brands) {
        brand.VersionChoices(choices);
        AddRowForEntry(brand.m_name, brand.m_path, choices, brand.NeedsUpdate());
    }
    EndFillingGrid();
    m_listShown = true;
}

void CExpertPage::ShowRowStatus(int row, int status) {
    const int gridRow = row - 1;
    if (gridRow < 0 || gridRow >= m_grid->rowCount())
        return;
    static const char* const kStatusKeys[] = {nullptr,           "downloading",  "installing",
                                              "upgragecomplete", "downloadfail", "installfail",
                                              "installabort",    "downloadabort"};
    if (status < 0 || status > 7)
        return;
    const QString text = kStatusKeys[status] ? LookupText(kStatusKeys[status]) : QString();
    QColor colour = status >= kRowDownloadFailed ? kStatusFailedColour
                    : status == kRowUpToDate     ? kStatusDoneColour
                                                 : kStatusWorkingColour;
    if (status == 0) {
        colour = kStatusWaitingColour;
        for (int column = NameColumn; column < StatusColumn; ++column)
            m_grid->SetCellColour(gridRow, column, kStatusWaitingColour);
    } else if (status == kRowDownloading) {
        for (int column = NameColumn; column < StatusColumn; ++column)
            m_grid->SetCellColour(gridRow, column, kStatusWorkingColour);
    }

    // The figures are those of the row whose package transfers, which may be the row after the one at work.
    if (status == kRowDownloading) {
        m_downloadRow = row;
        m_downloadMeter.Start();
        m_downloadLabel->clear();
    } else if (status != 0 && row == m_downloadRow) {
        m_downloadRow = 0;
        m_downloadLabel->clear();
    }

    if (status == kRowDownloading || status == kRowInstalling)
        m_rowsAtWork.insert(row);
    else
        m_rowsAtWork.remove(row);

    // A report that was on its way while the row was being marked paused is kept for the continue.
    if (IsUpdateInProgress() && m_state != Updating && m_stoppedRows.contains(row)) {
        m_stoppedRows[row] = {text, colour};
        return;
    }
    ShowStatusCell(gridRow, text, colour);
}

void CExpertPage::ShowStatusCell(int gridRow, const QString& text, const QColor& colour) {
    m_grid->SetCellText(gridRow, StatusColumn, text);
    m_grid->SetCellColour(gridRow, StatusColumn, colour);
    if (m_filling)
        return;
    if (QTableWidgetItem* cell = m_grid->item(gridRow, StatusColumn))
        m_grid->scrollToItem(cell);
    m_grid->viewport()->update();
}

// The row at work and the row prepared ahead of it (both hold still while the task is paused).
void CExpertPage::MarkRowsStopped(int row) {
    QList<int> rows = m_rowsAtWork.values();
    rows.append(row);
    for (const int stopped : std::as_const(rows)) {
        const int gridRow = stopped - 1;
        if (gridRow < 0 || gridRow >= m_grid->rowCount() || m_stoppedRows.contains(stopped))
            continue;
        m_stoppedRows.insert(
            stopped, {m_grid->CellText(gridRow, StatusColumn), m_grid->CellColour(gridRow, StatusColumn)});
        ShowStatusCell(gridRow, LookupText("stopin"), kStatusFailedColour);
    }
}

void CExpertPage::RestoreStoppedRows() {
    // Each row shows again what it showed before the pause (or what the task reported meanwhile), not a
    // status it may never have had.
    for (auto stopped = m_stoppedRows.cbegin(); stopped != m_stoppedRows.cend(); ++stopped) {
        if (stopped.key() <= m_grid->rowCount())
            ShowStatusCell(stopped.key() - 1, stopped->text, stopped->colour);
    }
    m_stoppedRows.clear();
}

void CExpertPage::showEvent(QShowEvent* event) {
    CPage::showEvent(event);
    // The window system showing the page again (a restored window) is no new showing.
    if (event->spontaneous())
        return;
    WatchCards();
    OnShown();
}

void CExpertPage::hideEvent(QHideEvent* event) {
    CPage::hideEvent(event);
    if (!event->spontaneous())
        m_cardWatch.reset();
    // The page moved on (a minimised window is still on it): the languages it asked for come for nobody,
    // and the serial number box shows again the one whose catalogue the grid holds.
    if (event->spontaneous() || !m_worker.IsCallWaiting())
        return;
    m_worker.DropCall();
    m_serialBox->setCurrentIndex(m_serialBox->findText(m_session.selectedSn));
}

// Cards inserted and removed are told in the status line while the page shows; an update whose card went
// tells it its own way as well (it waits, saying where the card should be).
void CExpertPage::WatchCards() {
    if (m_cardWatch)
        return;
    m_cardWatch = std::make_unique<CCardWatch>();
    connect(m_cardWatch.get(), &CCardWatch::Changed, this,
            [this](const CCardChange& change) { SetStatusText(CardChangeText(change, m_session.cardRoot)); });
}

void CExpertPage::OnShown() {
    if (HasCardRoot())
        m_cardRootEdit->setText(m_session.cardRoot);
    if (m_state != NotLoaded)
        return;
    if (HasCardRoot()) {
        // Too little room does not keep the page from loading; the update will ask again.
        if (!CardHasRoom(m_session.cardRoot))
            ShowInfoMessage(this, LookupText("spacenotenough"));
    } else {
        AskForCardRoot();
    }

    m_progress->show();
    ResetGrid();
    FillLanguageBox();
    FillSerialNumberBox();
    PreselectLanguage();
    TakeSelectedLanguage();
    m_catalogue.Clear();
    m_taskRows.reset();

    if (HasCardRoot()) {
        if (!m_refreshStartedOnce)
            StartRefreshTask();
        m_refreshStartedOnce = true;
        m_state = Idle;
        SetCaption(m_actionButton, LookupText("updatingselectedproject"));
    }
}

void CExpertPage::AskForCardRoot() {
    CCardLocationDialog dialog(this);
    if (dialog.exec() != QDialog::Accepted) {
        m_browseButton->setEnabled(true);
        return;
    }
    const QString folder = dialog.ResultText().trimmed();
    if (!folder.isEmpty() && SetSdCardRoot(m_session, folder)) {
        if (CardHasRoom(m_session.cardRoot))
            m_cardRootEdit->setText(m_session.cardRoot);
        else
            ShowInfoMessage(this, LookupText("spacenotenough"));
        return;
    }
    m_browseButton->setEnabled(true);
    ShowInfoMessage(this, LookupText(folder.isEmpty() ? "updatesetsdempth" : "sdpathnotvalid"));
}

void CExpertPage::FillLanguageBox() {
    m_languageBox->clear();
    for (const CPackageLanguage& language : m_session.languages)
        m_languageBox->addItem(language.displayName);
}

void CExpertPage::FillSerialNumberBox() {
    m_serialBox->clear();
    m_serialBox->addItems(m_session.serialNumbers);
    m_serialBox->setCurrentIndex(m_serialBox->count() > 0 ? 0 : -1);
}

void CExpertPage::PreselectLanguage() {
    int index = -1;
    for (const CPackageLanguage& language : m_session.languages) {
        if (language.code.compare(g_uiLang, Qt::CaseInsensitive) == 0) {
            index = m_languageBox->findText(language.displayName, Qt::MatchExactly);
            break;
        }
    }
    if (index < 0 && m_languageBox->count() > 0)
        index = 0;
    m_languageBox->setCurrentIndex(index);
}

void CExpertPage::TakeSelectedLanguage() {
    if (const CPackageLanguage* language =
            LanguageByDisplayName(m_session.languages, m_languageBox->currentText())) {
        m_languageCode = language->code;
        m_languageId = language->langId;
    }
}

void CExpertPage::DisableTaskStarters() {
    for (QWidget* control :
         std::initializer_list<QWidget*>{m_searchEdit, m_searchButton, m_browseButton, m_actionButton,
                                         m_refreshButton, m_languageBox, m_serialBox})
        control->setEnabled(false);
}

void CExpertPage::Refresh() {
    DisableTaskStarters();
    m_progress->show();
    m_session.selectedSn = m_serialBox->itemText(m_serialBox->currentIndex());
    m_grid->setEnabled(false);
    ResetGrid();
    m_catalogue.Clear();
    m_taskRows.reset();
    StartRefreshTask();
    m_state = Idle;
}

void CExpertPage::OnLanguageChosen() {
    m_progress->show();
    ResetGrid();
    m_catalogue.Clear();
    m_taskRows.reset();
    TakeSelectedLanguage();
    m_session.packageLang = m_languageCode;
    m_languageBox->setEnabled(false);
    m_serialBox->setEnabled(false);
    m_state = Idle;
    SetCaption(m_actionButton, LookupText("updatingselectedproject"));
    Refresh();
}

void CExpertPage::OnSerialNumberChosen() {
    if (m_worker.IsCallWaiting())
        return;
    // The page's session takes the serial number with its languages, once they are there.
    CSession session = m_session;
    if (m_serialBox->currentIndex() >= 0)
        session.selectedSn = m_serialBox->itemText(m_serialBox->currentIndex());
    m_worker.RunCall(
        [session]() mutable {
            // Each serial number has its own languages. A list that cannot be had leaves them as the call
            // leaves them (see ListLanguages), and the refresh that follows tells the user what the server
            // did.
            (void)ListLanguages(session);
            return session;
        },
        [this](const CSession& listed) { TakeLanguagesOf(listed); });
}

void CExpertPage::TakeLanguagesOf(const CSession& listed) {
    m_session.selectedSn = listed.selectedSn;
    m_session.languages = listed.languages;
    FillLanguageBox();
    PreselectLanguage();
    TakeSelectedLanguage();
    m_session.packageLang = m_languageCode;
    Refresh();
}

// While the languages of another serial number are asked for, nothing else starts on the page; then it is
// idle again (the refresh that follows the answer starts from there).
void CExpertPage::ShowLanguagesWaiting(bool waiting) {
    if (!waiting) {
        ReturnToIdle();
        SetStatusText(m_statusBeforeWait);
        return;
    }
    m_statusBeforeWait = m_statusLine->Message();
    DisableTaskStarters();
    SetStatusText(LookupText("askinglanguages").arg(m_serialBox->currentText()));
}

void CExpertPage::Search() {
    const QString text = m_searchEdit->text().toLower();
    ResetGrid();
    if (text.isEmpty()) {
        RebuildGrid();
        return;
    }
    BeginFillingGrid();
    QStringList choices;
    for (const CCommonPackage& package : m_catalogue.m_packages) {
        if (!package.m_name.toLower().contains(text))
            continue;
        package.VersionChoices(choices);
        AddRowForEntry(package.m_name, QString(), choices, package.NeedsUpdate());
    }
    for (const CBrand& brand : m_catalogue.m_brands) {
        if (!brand.m_name.toLower().contains(text))
            continue;
        brand.VersionChoices(choices);
        AddRowForEntry(brand.m_name, brand.m_path, choices, brand.NeedsUpdate());
    }
    EndFillingGrid();
}

void CExpertPage::Browse() {
    const QString folder = CCardLocationDialog::BrowseForFolder(this);
    if (folder.isEmpty())
        return;
    if (!IsOnRemovableDrive(folder)) {
        ShowInfoMessage(this, LookupText("patherror"));
        return;
    }
    if (folder.trimmed().isEmpty()) {
        ShowInfoMessage(this, LookupText("updatesetsdempth"));
        return;
    }
    if (!SetSdCardRoot(m_session, folder)) {
        ShowInfoMessage(this, LookupText("sdpathnotvalid"));
        return;
    }
    if (!CardHasRoom(m_session.cardRoot)) {
        ShowInfoMessage(this, LookupText("spacenotenough"));
        return;
    }
    m_refreshButton->setEnabled(true);
    m_cardRootEdit->setText(m_session.cardRoot);
    Refresh();
}

void CExpertPage::OnHeaderClicked(int column) {
    if (column == TickColumn) {
        m_grid->SetAllTicked(m_grid->IsHeaderTicked());
        return;
    }
    // Rows keep their numbers while an update walks them, paused or not: the task reads them by number.
    if (column > StatusColumn || IsUpdateInProgress() || !m_listShown)
        return;
    m_sortAscending[column] = !m_sortAscending[column];
    m_grid->SortByColumn(column, m_sortAscending[column]);
    m_grid->viewport()->update();
}

void CExpertPage::OnActionButton() {
    switch (m_state) {
    case Idle:
        StartUpdate();
        break;
    case Updating:
        PauseUpdate();
        break;
    case PausedByUser:
        ContinueUpdate();
        break;
    case PausedForRoom:
        ContinueAfterSpacePause();
        break;
    default:
        break;
    }
}

void CExpertPage::StartUpdate() {
    if (HasCardRoot()) {
        if (!CardHasRoom(m_session.cardRoot)) {
            ShowInfoMessage(this, LookupText("spacenotenough"));
            return;
        }
    } else {
        CCardLocationDialog dialog(this);
        if (dialog.exec() != QDialog::Accepted)
            return;
        const QString folder = dialog.ResultText().trimmed();
        if (folder.isEmpty() || !SetSdCardRoot(m_session, folder))
            return;
        if (!CardHasRoom(m_session.cardRoot)) {
            ShowInfoMessage(this, LookupText("spacenotenough"));
            return;
        }
        m_cardRootEdit->setText(m_session.cardRoot);
    }

    m_progress->show();
    m_problems.clear();
    for (QWidget* control : std::initializer_list<QWidget*>{m_searchEdit, m_searchButton, m_cardRootEdit,
                                                            m_browseButton, m_refreshButton})
        control->setEnabled(false);
    if (const CPackageLanguage* language =
            LanguageByDisplayName(m_session.languages, m_languageBox->currentText())) {
        m_session.packageLang = language->code;
        m_languageId = language->langId;
    }
    m_rowsAtWork.clear();
    m_stoppedRows.clear();
    m_updateClock.start();
    QVector<CGridRow> rows;
    for (int row = 1; row <= m_catalogue.EntryCount(); ++row)
        rows.append(RowForTask(row));
    m_taskRows = std::make_shared<CTaskRows>(std::move(rows));
    // The task works on copies of the session, the catalogue and the rows: the page's may change while it
    // runs. Its outcome comes after its last report.
    StartWorker([this, session = m_session, catalogue = m_catalogue, taskRows = m_taskRows] {
        const CUpdateOutcome outcome = RunUpdate(TaskLink(), session, catalogue, *taskRows);
        m_pageLink->Post([this, outcome, taskRows] { TakeUpdateOutcome(outcome, taskRows.get()); });
    });
    SetCaption(m_actionButton, LookupText("end"));
    m_languageBox->setEnabled(false);
    m_serialBox->setEnabled(false);
    m_state = Updating;
}

void CExpertPage::PauseUpdate() {
    if (!m_hasWorker)
        return;
    m_worker.Control().Pause();
    m_state = PausedByUser;
    SetCaption(m_actionButton, LookupText("continue"));
    emit BusyChanged(false);
    MarkRowsStopped(m_taskRows ? m_taskRows->LastRead() : 0);
}

void CExpertPage::ContinueUpdate() {
    if (!m_hasWorker)
        return;
    m_state = Updating;
    RestoreStoppedRows();
    SetCaption(m_actionButton, LookupText("end"));
    emit BusyChanged(true);
    m_worker.Control().Resume();
}

void CExpertPage::ContinueAfterSpacePause() {
    if (!m_hasWorker)
        return;
    if (FreeSpaceOnCard(m_session.cardRoot) <= m_roomNeeded) {
        ShowInfoMessage(this, LookupText(RoomShortageMessageKey(m_session.cardRoot)));
        return;
    }
    ContinueUpdate();
}

void CExpertPage::ShowSpaceLow(int row, uint64_t roomNeeded) {
    if (!m_hasWorker)
        return;
    m_roomNeeded = roomNeeded;
    // The task paused itself before it asked.
    m_state = PausedForRoom;
    SetCaption(m_actionButton, LookupText("continue"));
    emit BusyChanged(false);
    MarkRowsStopped(row);
    ShowInfoMessage(this, LookupText(RoomShortageMessageKey(m_session.cardRoot)));
}

bool CExpertPage::IsUpdateInProgress() const {
    return m_state == Updating || m_state == PausedByUser || m_state == PausedForRoom;
}

void CExpertPage::ReturnToIdle() {
    m_progress->hide();
    m_progress->setValue(0);
    for (QWidget* control :
         std::initializer_list<QWidget*>{m_searchEdit, m_searchButton, m_browseButton, m_actionButton,
                                         m_refreshButton, m_languageBox, m_grid})
        control->setEnabled(true);
    m_cardRootEdit->setEnabled(false);
    m_serialBox->setEnabled(m_session.IsDealer());
    m_hasWorker = false;
    m_downloadLabel->clear();
    SetCaption(m_actionButton, LookupText("updatingselectedproject"));
    m_state = Idle;
    emit BusyChanged(false);
    if (!m_handedBackCard.isEmpty())
        ShowCardHandedBack();
}

// The card went back with the update's final message. The grid still shows how the update went, but what it
// compared with has gone: nothing starts until another card is chosen, which refreshes the list for it.
void CExpertPage::ShowCardHandedBack() {
    DisableTaskStarters();
    m_grid->setEnabled(false);
    m_browseButton->setEnabled(true);
    SetStatusText(LookupText("cardhandedback").arg(m_handedBackCard));
    m_handedBackCard.clear();
}

void CExpertPage::StopTasks() {
    if (!m_hasWorker)
        return;
    RequestStopOfEveryTask();
    // The window is going: the task's last reports would only show a final message nobody asked for.
    m_worker.Abandon();
    m_pageLink->Close();
    m_hasWorker = false;
    emit BusyChanged(false);
}

void CExpertPage::ShowProgress(int percent) {
    m_progress->setValue(percent);
    if (percent == 100)
        ReturnToIdle();
    else if (percent == 0)
        SetStatusText(PercentText(0));
}

void CExpertPage::ShowItemsDone(int items) {
    // No items done reads as the percentage 0.
    if (items == 0) {
        ShowProgress(0);
        return;
    }
    const int entries = m_catalogue.EntryCount();
    const int percent = entries > 0 ? qMin(100, items * 100 / entries) : 100;
    m_progress->setValue(percent);
    SetStatusText(PercentText(percent));
    if (percent == 100)
        ReturnToIdle();
}

// The update's closing message, with why rows failed where the task said so, and the offer to hand the card
// back. The task has let the card go before it sends this message.
void CExpertPage::ShowFinalMessage(const QString& text) {
    QStringList lines{text};
    lines += m_problems;
    const QString message = lines.join(QStringLiteral("\n\n"));
    // Asked before the box comes up, which is the active window then.
    if (m_updateClock.isValid() && IsNoticeWanted(m_updateClock.elapsed(), window()->isActiveWindow()))
        SendDesktopNotice(this, EndingSummary(text), message);
    m_updateClock.invalidate();
    const QString cardRoot = m_session.cardRoot;
    if (!ShowFinalMessageOfferingEject(this, message, cardRoot))
        return;
    // Its folder may stay behind on the machine's own disk: nothing may be written there as the card.
    m_session.cardRoot.clear();
    m_cardRootEdit->clear();
    m_handedBackCard = cardRoot;
}

void CExpertPage::ShowDownloadProgress(qint64 received, qint64 total) {
    m_downloadMeter.Add(received, total, m_downloadClock.elapsed());
    m_downloadLabel->setText(m_downloadMeter.Text());
}

void CExpertPage::ShowProblem(const QString& text) {
    // Each attempt at a row meets the same problem again; once is news enough.
    if (!m_problems.contains(text))
        m_problems.append(text);
    SetStatusText(text);
}

void CExpertPage::TakeUpdateOutcome(const CUpdateOutcome& outcome, const CTaskRows* taskRows) {
    // A list refreshed since the update returned the page to idle is newer than what the update left.
    if (taskRows != m_taskRows.get())
        return;
    m_catalogue = outcome.catalogue;
    m_taskRows.reset();
}

void CExpertPage::TellTaskOfRow(const QTableWidgetItem* cell) {
    // The status cells the page writes itself change nothing the task reads.
    const bool choice = cell->column() == TickColumn || cell->column() == VersionColumn;
    if (choice && m_taskRows && IsUpdateInProgress())
        m_taskRows->Write(cell->row() + 1, RowForTask(cell->row() + 1));
}

CGridRow CExpertPage::RowForTask(int row) const {
    const CItemGrid::RowSnapshot cells = m_grid->Snapshot(row - 1);
    CGridRow snapshot;
    snapshot.ticked = cells.ticked;
    snapshot.name = cells.texts.value(NameColumn - 1);
    snapshot.path = cells.texts.value(PathColumn - 1);
    snapshot.versionLabel = cells.texts.value(VersionColumn - 1);
    return snapshot;
}

void CExpertPage::StartRefreshTask() {
    // Sorting waits for the rows of this refresh.
    m_listShown = false;
    const QString languageId = m_languageId;
    StartWorker(
        [this, session = m_session, languageId] { RunCatalogueRefresh(TaskLink(), session, languageId); });
}

void CExpertPage::StartWorker(std::function<void()> task) {
    // The task before has returned the page to idle, but its last reports may still be on their way.
    m_hasWorker = true;
    m_pageLink->StartTask(m_worker, std::move(task));
}
