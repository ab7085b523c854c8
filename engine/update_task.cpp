#include "engine/update_task.h"

#include "core/language.h"
#include "core/program_folder.h"
#include "core/safe_path.h"
#include "core/session.h"
#include "core/settings.h"
#include "core/ui_strings.h"
#include "engine/activity_log.h"
#include "engine/card_manifest.h"
#include "engine/card_store.h"
#include "engine/catalogue_model.h"
#include "engine/decode_budget.h"
#include "engine/download_meter.h"
#include "engine/last_update.h"
#include "engine/task_link.h"
#include "engine/update_progress.h"
#include "install/file_operations.h"
#include "install/folder_operations.h"
#include "install/package_installer.h"
#include "install/update_log.h"
#include "platform/named_mutex.h"
#include "platform/system_error.h"
#include "platform/task_control.h"
#include "platform/temp_folder.h"
#include "server/catalogue_calls.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSet>
#include <QStringList>
#include <QVector>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unistd.h>
#include <utility>

namespace {

constexpr int kBrandAttempts = 5;
// No more packages decode at once than this, whatever the computer's cores: each keeps an extracted tree in
// the run's folder until its turn.
constexpr int kMostDecodingCores = 4;

int Cores() {
    return int(qMax(1L, sysconf(_SC_NPROCESSORS_ONLN)));
}

// How many packages decode at once at most: one a core, up to kMostDecodingCores (the cores beyond those
// give the packages threads of their own).
int DecodingCores() {
    return qMin(Cores(), kMostDecodingCores);
}

// The decoding budget is the process's, not each update's: the updates of several cards in one run decode
// side by side, and the memory bound is the run's. Each update that starts sets it from the setting.
CDecodeBudget& ProcessDecodeBudget() {
    static CDecodeBudget budget{DecodeMemorySetting(), DecodingCores(), Cores()};
    budget.SetBudget(DecodeMemorySetting());
    return budget;
}
// How long a download or member file must have lain untouched before an update takes it for the leftover of
// a program that was killed: far longer than any live transfer leaves its file alone. (The runs of this
// version keep their files in run folders of their own; these are what older ones left loose.)
constexpr qint64 kStaleDownloadSeconds = 600;
// What a failed step's disk is asked to take when the step said nothing of why it failed: one block.
constexpr qint64 kProbeBytes = 4096;

// The activity log's words for how an update and its rows ended.
const char* EndWord(UpdateEnd end) {
    switch (end) {
    case UpdateEnd::Completed:
        return "completed";
    case UpdateEnd::RowsFailed:
        return "rowsfailed";
    case UpdateEnd::Stopped:
        return "stopped";
    case UpdateEnd::CardGone:
        return "cardgone";
    case UpdateEnd::CardFull:
        return "cardfull";
    case UpdateEnd::CardReadOnly:
        return "cardreadonly";
    case UpdateEnd::ServerGone:
        return "servergone";
    }
    return "rowsfailed";
}

const char* RowStatusWord(int status) {
    switch (status) {
    case kRowUpToDate:
        return "installed";
    case kRowDownloadFailed:
        return "downloadfailed";
    case kRowInstallFailed:
        return "installfailed";
    case kRowInstallAborted:
        return "installaborted";
    case kRowDownloadAborted:
        return "downloadaborted";
    default:
        return "notdone";
    }
}

bool SameText(const QString& first, const QString& second) {
    return first.compare(second, Qt::CaseInsensitive) == 0;
}

// The version of a label "V1.2 | 2020-01-02": the text before the first '|', without surrounding blanks.
// A label without '|', or starting with it, names no version.
QString VersionOfLabel(const QString& label) {
    const qsizetype bar = label.indexOf(QLatin1Char('|'));
    return bar <= 0 ? QString() : label.left(bar).trimmed();
}

template <class Entry> bool RowNamesEntry(const CGridRow& row, const Entry& entry, const QString& entryPath) {
    if (!SameText(row.name, entry.m_name) || !SameText(row.path, entryPath))
        return false;
    QStringList choices;
    entry.VersionChoices(choices);
    for (const QString& choice : choices) {
        if (SameText(choice, row.versionLabel))
            return true;
    }
    return false;
}

// The row's entry: the first brand, else the first common package, that the row names.
CBrand* FindBrand(CCatalogue& catalogue, const CGridRow& row) {
    for (CBrand& brand : catalogue.m_brands) {
        if (RowNamesEntry(row, brand, brand.m_path))
            return &brand;
    }
    return nullptr;
}

CCommonPackage* FindPackage(CCatalogue& catalogue, const CGridRow& row) {
    for (CCommonPackage& package : catalogue.m_packages) {
        if (RowNamesEntry(row, package, QString()))
            return &package;
    }
    return nullptr;
}

// The system's words of why path cannot be made and given kProbeBytes of data; empty when it can. The file
// goes at once.
QString WriteProbeFailure(const QString& path) {
    const int descriptor = OpenFileForWriting(path);
    if (descriptor < 0)
        return SystemErrorText(errno);
    const QByteArray block(kProbeBytes, '\0');
    int error = WriteAll(descriptor, block.constData(), block.size()) ? 0 : errno;
    if (close(descriptor) != 0 && error == 0)
        error = errno;
    RemoveFile(path);
    return error == 0 ? QString() : SystemErrorText(error);
}

// The marker files ("data." + language code) are what makes a version count as installed on the card, so
// they are put in place only once the rest of the version has arrived.
bool IsMarkerFile(const QString& relativePath) {
    const QString name = relativePath.mid(relativePath.lastIndexOf(QLatin1Char('/')) + 1);
    return name.startsWith(QLatin1String("data."), Qt::CaseInsensitive);
}

// How a row ended: the final status, and whether the row counts as done (a failed download ends the row at
// once, without its final status and progress).
struct RowEnd {
    int status = 0;
    bool counted = true;
    bool checking = false; // its files are on the card, read back meanwhile: the row ends with its check
};

// A row of the grid: the catalogue entry it names (if any), its tick and its chosen version, as the grid
// showed them when the row was read.
struct CRowJob {
    int row = 0;
    bool ticked = false;
    bool installedAtStart = false;     // its version was on the card when the update started
    bool endedUpToDate = false;        // its turn came and left its version on the card
    CBrand* brand = nullptr;           // the brand the row names, or
    CCommonPackage* package = nullptr; // the common package it names
    QString version;
};

// A row's own folders in the run's folder. Three rows can be at work at once: the one going onto the card,
// the next one, extracted meanwhile, and the one after it, downloading.
struct CRowFolders {
    QString root;     // holds the others; removed when the row is done
    QString download; // the package file
    QString unpacked; // where a brand package is extracted; only its "CarDB" tree is staged
    QString staging;  // a mirror of the card's layout: what goes onto the card

    // A common package is extracted straight into the staging folder.
    QString ExtractionFolder(const CRowJob& job) const { return job.brand ? unpacked : staging; }
};

// How a brand version's turn on the card ended. A card that refuses the copy would refuse the next attempt
// too; a package whose tree does not make an installed version is worth fetching anew.
enum class BrandInstall {
    Installed,
    PackageUnfit, // no "CarDB" tree in it, or no marker for the package language once copied
    CardFault,    // the copy to the card failed (or a stop ended it): nothing of it was put in place
};

// How far a row's package came before the row's card part.
enum class Preparation {
    DownloadFailed,   // the download failed, or a stop ended it
    ExtractionFailed, // downloaded, but not extracted whole
    Extracted,        // ready in the row's extraction folder
};

// A row after the one going onto the card, downloaded and extracted on a thread of its own.
struct CRowAhead {
    int row = 0;
    int index = 0; // its job's place in the run's jobs
    CRowFolders folders;
    int holdsAtStart = 0;       // the task's holds (Holds) when its download started
    bool downloadEnded = false; // its package is here: the next row's download may start
    std::unique_ptr<CWorkAside<Preparation>> outcome;
};

// The rows at work ahead of the row going onto the card: one a core extracting (or extracted, waiting for its
// turn), as many as the decoding budget lets decode at once, and one downloading. One download at a time.
size_t MaxRowsAhead() {
    return size_t(DecodingCores()) + 1;
}

// How often the task looks whether the row being checked has ended while it waits for the next row's package.
constexpr std::chrono::milliseconds kCheckPollInterval(20);

// A row whose files were written onto the card beside their places and are read back (then put in place,
// markers last) on a thread of its own, while the next row is extracted and written. One row at a time is
// checked, so the rows' markers reach the card in their order.
struct CRowCheck {
    int index = 0; // the row's job
    CRowJob job;
    int holdsAtStart = 0; // the task's holds (Holds) when its files began to go onto the card
    QSet<QString> places; // where its files go: a later row that writes one of them waits for this check
    uint64_t bytes = 0;   // of its files
    std::function<RowEnd(bool placed, bool counts)> settle;
    // How the copy ended, and whether the row then counts.
    std::unique_ptr<CWorkAside<std::pair<CTreeCopy, bool>>> outcome;
};

// What a row starts its turn with: its folders, and what the work ahead made of it, if it ran.
struct CRowStart {
    CRowFolders folders;
    bool preparedAhead = false;
    Preparation prepared = Preparation::DownloadFailed;
    bool heldMeanwhile = false; // the task was held while the row was prepared ahead
};

// What made rows fail that the user must see to before trying again; the final message names the first of
// these that holds (a card that is gone only while it is still gone).
enum FailureCause : int {
    kCardGone = 1,     // the card was taken out
    kCardFull = 2,     // the card had no room for what was to go onto it
    kCardReadOnly = 4, // the card's file system refuses writes
    kServerGone = 8,   // the server did not answer a row's download address call
};

class CUpdateRun {
public:
    CUpdateRun(CTaskLink& link, const CSession& session, CCatalogue catalogue, CTaskRows& rows)
        : m_link(link), m_session(session), m_catalogue(std::move(catalogue)), m_rows(rows),
          m_control(TaskControlOfThisThread()),
          m_copyCheck(CardReadBackSetting() ? CopyCheck::ReadBack : CopyCheck::None) {}

    UpdateEnd Run();
    // What the run leaves for its front end, once it has returned.
    CUpdateOutcome Outcome(UpdateEnd end);

private:
    bool Prepare();
    void ReadJobs(int rowCount);
    CRowJob ReadJob(int row);
    void ProcessRow(int index);
    void DropRowAhead(int row);
    CRowStart StartRow(const CRowJob& job);
    Preparation FirstPreparation(const CRowJob& job, const CRowStart& start);
    Preparation PrepareRow(const CRowJob& job, const CRowFolders& folders);
    bool DownloadRow(const CRowJob& job, const CRowFolders& folders);
    Preparation ExtractRow(const CRowJob& job, const CRowFolders& folders);
    bool Download(const CRowJob& job, const QString& file, QString& writeError);
    bool TellTempFolderFault(const CRowFolders& folders, const QString& writeError);
    void ForgetFailedPackage(int row);
    void TellRowProblem(int row, const QString& text);
    void CheckCardAfterHold();
    void RememberCard();
    void RememberUpdate(UpdateEnd end);
    void RecheckRowsDone();
    bool StillOnCard(int index, const CRowJob& job) const;
    void StartNextRowAhead();
    void MarkDownloadEnded(int row);
    void EndRowsAhead();
    RowEnd BrandRow(const CRowJob& job, const CRowStart& start);
    BrandInstall InstallBrand(const CRowJob& job, const CRowFolders& folders, RowEnd& end);
    RowEnd PackageRow(const CRowJob& job, const CRowStart& start);
    bool StageCardFiles(const QString& staging);
    // Settles a row once its copy ended: whether its files were put in place, and whether the card then
    // holds what makes it count (CountsFn, asked right after the copy, on the thread that ended it).
    using SettleFn = std::function<RowEnd(bool placed, bool counts)>;
    using CountsFn = std::function<bool()>;
    RowEnd CopyStagingToCard(const CRowJob& job, const QString& staging, const CopyLastPredicate& copyLast,
                             const CountsFn& counts, const SettleFn& settle);
    bool TellCopyOutcome(const CTreeCopy& copy);
    void EndRow(int index, const CRowJob& job, const RowEnd& end, const QString& folderRoot);
    void SettleCheck();
    void AddTime(int row, double CRowTimings::*step, double seconds);
    void NoteCause(FailureCause cause);
    void EndFor(FailureCause cause);
    void TellProgress();
    CRowFolders NewRowFolders(int row) const;
    bool Stopping() const { return m_control.StopRequested(); }
    // How often the task was held so far: paused, or waiting for room on the card.
    int Holds() const { return m_roomWaits + m_control.PauseCount(); }
    // A stop may leave rows undone without a status of their own: such an update never reads as complete.
    UpdateEnd Ending() const;
    static const char* FinalMessageKey(UpdateEnd end);
    // A row the user's stop ended was aborted; one that met a card the update ends for failed.
    RowEnd Failed(int status, int statusWhenStopping, bool counted) const {
        return {Stopping() && !m_endedForCause ? statusWhenStopping : status, counted};
    }
    void SendStatus(int row, int status);
    void LogActivity(UpdateEnd end);
    DownloadProgressFn ReportDownload(int row);

    void SendProgress(int percent);

    // Thread-safe: the rows ahead and the check report through it too, one report at a time.
    CTaskLink& m_link;
    std::mutex m_progressMutex; // one progress figure at a time, and never a smaller one after a larger
    int m_percentSent = 0;
    std::mutex m_timesMutex;               // guards m_times, which the rows ahead add to
    std::map<int, CRowTimings> m_times;    // by row: where its time went so far
    std::map<int, QElapsedTimer> m_clocks; // by row: since its first download started
    const CSession& m_session;
    CCatalogue m_catalogue; // the run's own copy: the jobs point into it
    CTaskRows& m_rows;
    CTaskControl& m_control;
    const CopyCheck m_copyCheck;
    // Both are let go before the final message, which a page shows until the user answers it: meanwhile
    // another run may take the card.
    std::optional<CRunFolder> m_runFolder;
    CFolderLock m_cardLock;
    // The card as the task last wrote or read it, and the holds it had seen when it last looked: a card taken
    // out during a pause and another one put in its place must not keep the rows done on the first.
    CCardIdentity m_card;
    int m_holdsAtCardCheck = 0;
    bool m_cardChanged = false;
    std::map<int, QMap<QString, qint64>> m_placedFiles; // by job: what a common package put on the card
    QVector<CRowJob> m_jobs;
    std::atomic<int> m_index{0};                           // the job whose turn it is
    std::mutex m_transferLock;                             // one download at a time
    CDecodeBudget& m_decodeBudget = ProcessDecodeBudget(); // the extractions at once, of every update
    std::mutex m_addressMutex;                 // guards the three maps below, written by the rows ahead too
    std::map<int, QString> m_packageAddresses; // by row: the address its package came from last
    std::map<int, QString> m_problemsTold;     // by row: the last problem it told
    std::map<int, int> m_statusesSent;         // by row: the last status it showed, for the activity log
    std::atomic<int> m_roomWaits{0};
    bool m_failureSeen = false;
    std::atomic<int> m_causes{0}; // the FailureCauses met so far
    bool m_endedForCause = false; // the task asked its own stop: a cause in m_cause ends the update
    CUpdateProgress m_progress;
    std::atomic<bool> m_tempFolderTold{false};
    std::atomic<bool> m_serverGoneTold{false};
    uint64_t m_bytesWritten = 0; // of the copies that reached the card; on the task's own thread only
    // The rows at work ahead, in the order of their turns; guarded by m_aheadMutex, since a row ahead starts
    // the next one's download once its own package is here. Last, so that their work has ended before the
    // run's folder goes.
    std::mutex m_aheadMutex;
    std::deque<CRowAhead> m_ahead;
    // The row being checked on the card; the task's own thread alone touches it. Last, so that the check
    // has ended (and an unfinished copy is undone) before anything else of the run goes.
    std::optional<CRowCheck> m_check;
};

UpdateEnd CUpdateRun::Run() {
    if (m_session.cardRoot.size() < 3)
        return UpdateEnd::Completed;
    m_link.Busy();
    const bool ready = Prepare();
    m_link.ItemsDone(0);
    const int rowCount = m_rows.Count();
    if (ready)
        ReadJobs(rowCount);
    for (m_index = 0; !Stopping(); ++m_index) {
        // A hold during the last row may have brought another card as well.
        CheckCardAfterHold();
        // The rows done on a card that was changed are checked against the new one once they ended.
        if (m_cardChanged)
            SettleCheck();
        RecheckRowsDone();
        if (m_index >= m_jobs.size())
            break;
        ProcessRow(m_index);
    }
    SettleCheck();
    EndRowsAhead();
    const UpdateEnd end = Ending();
    RememberUpdate(end);
    m_cardLock.Release();
    m_runFolder.reset();
    LogActivity(end);
    m_link.FinalMessage(LookupText(FinalMessageKey(end)));
    // The items-done count 0 would read as the percentage 0 and leave the page busy.
    if (rowCount > 0)
        m_link.ItemsDone(rowCount);
    else
        SendProgress(100);
    m_link.Idle();
    return end;
}

CUpdateOutcome CUpdateRun::Outcome(UpdateEnd end) {
    CUpdateOutcome outcome;
    outcome.end = end;
    outcome.catalogue = m_catalogue;
    {
        const std::lock_guard<std::mutex> lock(m_addressMutex);
        outcome.rowStatuses = m_statusesSent;
    }
    outcome.bytesWritten = m_bytesWritten;
    return outcome;
}

UpdateEnd CUpdateRun::Ending() const {
    if (Stopping() && !m_endedForCause)
        return UpdateEnd::Stopped;
    const int causes = m_causes.load();
    // A card put back meanwhile took the rows after; those it missed are for a retry.
    if ((causes & kCardGone) && !CardIsPresent(m_session.cardRoot))
        return UpdateEnd::CardGone;
    if (causes & kCardFull)
        return UpdateEnd::CardFull;
    if (causes & kCardReadOnly)
        return UpdateEnd::CardReadOnly;
    if (causes & kServerGone)
        return UpdateEnd::ServerGone;
    return m_failureSeen ? UpdateEnd::RowsFailed : UpdateEnd::Completed;
}

const char* CUpdateRun::FinalMessageKey(UpdateEnd end) {
    switch (end) {
    case UpdateEnd::Completed:
        return "updatetaskcomplete";
    case UpdateEnd::RowsFailed:
        return "pleaseretry";
    case UpdateEnd::Stopped:
        return "taskforceclosed";
    case UpdateEnd::CardGone:
        return "patherror";
    case UpdateEnd::CardFull:
        return "updatecardfull";
    case UpdateEnd::CardReadOnly:
        return "updatecardreadonly";
    case UpdateEnd::ServerGone:
        return "unconnecttoservice";
    }
    return "pleaseretry";
}

void CUpdateRun::NoteCause(FailureCause cause) {
    m_causes.fetch_or(cause);
}

// No one can make room on the card, or put it back: the rows after would only download for nothing. The task
// ends its own work as a stop does, and the final message says why.
void CUpdateRun::EndFor(FailureCause cause) {
    NoteCause(cause);
    m_endedForCause = true;
    m_control.RequestStop();
}

void CUpdateRun::TellProgress() {
    SendProgress(m_progress.Percent());
}

void CUpdateRun::SendProgress(int percent) {
    // The threads of the update tell their progress one after the other: one that computed its figure before
    // another's larger one must not take the bar back.
    const std::lock_guard<std::mutex> lock(m_progressMutex);
    if (percent <= m_percentSent)
        return;
    m_percentSent = percent;
    m_link.Progress(percent);
}

// The run's own folder for its downloads and its staging, and the card to itself. False when a stop ended
// the wait for another run's card lock: no row is then worked on.
bool CUpdateRun::Prepare() {
    QString error;
    if (!m_runFolder.emplace().Create(&error)) {
        // Every row fails for want of a download file; the user hears why.
        m_link.Problem(error);
    }
    if (const QString folder = PrivateTempFolder(); !folder.isEmpty())
        RemoveStaleTempFiles(folder, {QStringLiteral("subcar"), QStringLiteral("insub")},
                             kStaleDownloadSeconds);
    const bool cardIsOurs = TakeCardLock(m_link, m_session.cardRoot, m_cardLock);
    RememberCard();
    m_holdsAtCardCheck = Holds();
    return cardIsOurs;
}

// Every row as the grid shows it when the update starts, so that the next rows' downloads can start before
// their turn. Each row is read again at its turn, which decides.
void CUpdateRun::ReadJobs(int rowCount) {
    for (int row = 1; row <= rowCount && !Stopping(); ++row) {
        CRowJob job = ReadJob(row);
        if (!job.brand && !job.package)
            continue;
        // Rows already on the card are not downloaded ahead; their turn tells them up to date.
        if (job.ticked)
            job.installedAtStart = job.brand ? job.brand->IsVersionInstalled(m_session, job.version)
                                             : job.package->IsVersionInstalled(job.version);
        if (job.ticked && !job.installedAtStart)
            m_progress.AddRow(row);
        m_jobs.append(job);
    }
}

CRowJob CUpdateRun::ReadJob(int row) {
    const CGridRow cells = m_rows.Read(row);
    CRowJob job;
    job.row = row;
    job.ticked = cells.ticked;
    job.brand = FindBrand(m_catalogue, cells);
    job.version = VersionOfLabel(cells.versionLabel);
    if (!job.brand)
        job.package = FindPackage(m_catalogue, cells);
    return job;
}

void CUpdateRun::ProcessRow(int index) {
    const CRowJob planned = m_jobs.at(index);
    // The row as the user left it by its turn (a pause lets them change ticks and versions). Reading it
    // also makes it the row at work, which the page marks while the task is paused.
    CRowJob job = ReadJob(planned.row);
    job.installedAtStart = planned.installedAtStart;
    const bool asPlanned = job.ticked && job.brand == planned.brand && job.package == planned.package &&
                           job.version == planned.version;
    if (!asPlanned)
        DropRowAhead(job.row);
    if (!job.brand && !job.package)
        return;
    (job.brand ? job.brand->m_selected : job.package->m_selected) = job.ticked ? 1 : 0;
    if (!job.ticked) {
        m_progress.DropRow(job.row);
        return;
    }
    if (!job.installedAtStart)
        m_progress.AddRow(job.row);
    {
        // Rows done again on another card are added to the jobs between turns, under this lock.
        const std::lock_guard<std::mutex> lock(m_aheadMutex);
        m_jobs[index] = job;
    }
    const CRowStart start = StartRow(job);
    const RowEnd end = job.brand ? BrandRow(job, start) : PackageRow(job, start);
    // What the row's folder held is on the card by now, or never goes there.
    if (end.checking) {
        static_cast<void>(RemoveFolderTree(start.folders.root));
        return;
    }
    // The rows end in grid order: the row before ends with its check.
    SettleCheck();
    EndRow(index, job, end, start.folders.root);
}

void CUpdateRun::EndRow(int index, const CRowJob& job, const RowEnd& end, const QString& folderRoot) {
    if (end.status == kRowUpToDate) {
        const std::lock_guard<std::mutex> lock(m_aheadMutex);
        m_jobs[index].endedUpToDate = true;
    }
    CRowTimings times;
    bool timed = false;
    {
        const std::lock_guard<std::mutex> lock(m_timesMutex);
        if (const auto clock = m_clocks.find(job.row); clock != m_clocks.end()) {
            times = m_times[job.row];
            const double total = double(clock->second.nsecsElapsed()) / 1e9;
            times.waiting = qMax(0.0, total - times.downloading - times.extracting - times.copying -
                                          times.flushing - times.readingBack);
            timed = true;
        }
        m_times.erase(job.row);
        m_clocks.erase(job.row);
    }
    if (timed)
        m_link.RowTimings(job.row, times);
    SendStatus(job.row, end.status);
    m_progress.RowEnded(job.row);
    TellProgress();
    static_cast<void>(RemoveFolderTree(folderRoot));
}

// The row being checked on the card ends: its check waited for, its marker in place once every file read
// back, its status told.
void CUpdateRun::SettleCheck() {
    if (!m_check)
        return;
    CRowCheck check = std::move(*m_check);
    m_check.reset();
    const auto [copy, counts] = check.outcome->Get();
    // A hold while the row's files went onto the card may have brought another card: the files went to the
    // one taken out, and the row is done again on this one, as the rows done before it are.
    if (!copy.result.Succeeded() && !Stopping() && Holds() != check.holdsAtStart) {
        CheckCardAfterHold();
        if (m_cardChanged) {
            CRowJob again = check.job;
            again.installedAtStart = false;
            again.endedUpToDate = false;
            const std::lock_guard<std::mutex> lock(m_aheadMutex);
            m_jobs.append(again);
            return;
        }
    }
    AddTime(check.job.row, &CRowTimings::copying, copy.placeSeconds);
    AddTime(check.job.row, &CRowTimings::flushing, copy.flushSeconds);
    AddTime(check.job.row, &CRowTimings::readingBack, copy.readBackSeconds);
    const bool placed = TellCopyOutcome(copy);
    if (placed)
        m_bytesWritten += check.bytes;
    EndRow(check.index, check.job, check.settle(placed, counts), QString());
}

void CUpdateRun::AddTime(int row, double CRowTimings::*step, double seconds) {
    const std::lock_guard<std::mutex> lock(m_timesMutex);
    m_times[row].*step += seconds;
}

// A row prepared ahead that is no longer wanted as it was (unticked, or another version chosen) by its turn:
// what its work made goes, and the row shows no status of it. The package it fetched stays in the package
// cache for another time.
void CUpdateRun::DropRowAhead(int row) {
    CRowAhead ahead;
    {
        const std::lock_guard<std::mutex> lock(m_aheadMutex);
        if (m_ahead.empty() || m_ahead.front().row != row)
            return;
        ahead = std::move(m_ahead.front());
        m_ahead.pop_front();
    }
    // Its thread must be done with the row's folder before the folder goes.
    ahead.outcome->Wait();
    static_cast<void>(RemoveFolderTree(ahead.folders.root));
    SendStatus(row, kRowNotDone);
}

// The row's folders, and what the work ahead made of the row when it ran; a row not prepared ahead starts
// its download now.
CRowStart CUpdateRun::StartRow(const CRowJob& job) {
    CRowStart start;
    CRowAhead ahead;
    {
        const std::lock_guard<std::mutex> lock(m_aheadMutex);
        if (!m_ahead.empty() && m_ahead.front().row == job.row) {
            ahead = std::move(m_ahead.front());
            m_ahead.pop_front();
        }
    }
    if (ahead.row != job.row) {
        // The row downloads on this thread: the row being checked ends first, and its status with it.
        SettleCheck();
        start.folders = NewRowFolders(job.row);
        SendStatus(job.row, kRowDownloading);
        return start;
    }
    // The row being checked ends as soon as its check does, whether this row's package is here by then or
    // not: its status is not held up by a slow line.
    while (m_check && !ahead.outcome->WaitFor(kCheckPollInterval)) {
        if (m_check->outcome->WaitFor(std::chrono::milliseconds(0)))
            SettleCheck();
    }
    start.folders = ahead.folders;
    start.preparedAhead = true;
    start.prepared = ahead.outcome->Get();
    start.heldMeanwhile = Holds() != ahead.holdsAtStart;
    return start;
}

// What the row's first attempt works with: what the work ahead made of it, or the row downloaded and
// extracted now. A download ahead that failed while the task was held (paused, or waiting for room for the
// row before) is made again: the hold may have outlasted the server's patience, which is no fault of the
// row's. Once the row's package is here, the next row's download starts.
Preparation CUpdateRun::FirstPreparation(const CRowJob& job, const CRowStart& start) {
    if (start.preparedAhead &&
        (start.prepared != Preparation::DownloadFailed || !start.heldMeanwhile || Stopping())) {
        if (start.prepared != Preparation::DownloadFailed)
            StartNextRowAhead();
        return start.prepared;
    }
    SettleCheck();
    if (start.preparedAhead)
        SendStatus(job.row, kRowDownloading);
    if (!DownloadRow(job, start.folders))
        return Preparation::DownloadFailed;
    StartNextRowAhead();
    return ExtractRow(job, start.folders);
}

// The row's package downloaded, then extracted: the work of the thread ahead, and of a later attempt.
Preparation CUpdateRun::PrepareRow(const CRowJob& job, const CRowFolders& folders) {
    return DownloadRow(job, folders) ? ExtractRow(job, folders) : Preparation::DownloadFailed;
}

// Downloads the row's package into its folder (anew: whatever an attempt before left there goes), one
// transfer at a time, and sends "installing" once it is here.
bool CUpdateRun::DownloadRow(const CRowJob& job, const CRowFolders& folders) {
    static_cast<void>(RemoveFolderTree(folders.root));
    {
        const std::lock_guard<std::mutex> lock(m_timesMutex);
        if (!m_clocks.count(job.row))
            m_clocks[job.row].start();
    }
    bool downloaded = false;
    QString writeError;
    {
        const std::lock_guard<std::mutex> transfer(m_transferLock);
        QElapsedTimer clock;
        clock.start();
        downloaded = CreateFolderTree(folders.root) && Download(job, folders.download, writeError);
        AddTime(job.row, &CRowTimings::downloading, double(clock.nsecsElapsed()) / 1e9);
    }
    if (!downloaded) {
        RemoveFile(folders.download);
        TellTempFolderFault(folders, writeError);
        return false;
    }
    m_progress.DownloadEnded(job.row, QFileInfo(folders.download).size());
    TellProgress();
    SendStatus(job.row, kRowInstalling);
    return true;
}

// Extracts the downloaded package into the row's extraction folder once its decoding fits in the run's
// decoding budget beside the others at work (several at once, each on the threads and memory its grant
// gives, use the cores). A
// package that does not extract fails its row with the cause for a message: the disk's, when the disk refused
// (or refuses now), else the package's own.
Preparation CUpdateRun::ExtractRow(const CRowJob& job, const CRowFolders& folders) {
    const QString into = folders.ExtractionFolder(job);
    // What the package needs to decode, told before it starts: it waits until that fits beside the others.
    const CDecodeGrant grant = m_decodeBudget.Plan(PackageDecodeMemory(folders.download));
    CInstallResult installed = InstallFailure(InstallCause::Stopped);
    if (m_decodeBudget.Acquire(grant, m_control)) {
        QElapsedTimer clock;
        clock.start();
        // A folder that cannot be made has no cause of its own: the disk is asked.
        installed = CreateFolderTree(into) ? Install7Z(into, folders.download, grant.decoding)
                                           : InstallFailure(InstallCause::DiskRefused, into);
        m_decodeBudget.Release(grant);
        AddTime(job.row, &CRowTimings::extracting, double(clock.nsecsElapsed()) / 1e9);
    }
    const bool extracted = installed.Succeeded() && m_control.Proceed();
    const QString writeError =
        installed.cause == InstallCause::DiskRefused ? installed.systemText : QString();
    if (extracted) {
        m_progress.Extracted(job.row);
    } else if (!TellTempFolderFault(folders, writeError) && !Stopping()) {
        if (const QString cause = installed.Text(); !cause.isEmpty())
            TellRowProblem(job.row,
                           LookupText("installnotdone")
                               .arg(job.brand ? job.brand->m_name : job.package->m_name, job.version, cause));
    }
    RemoveFile(folders.download);
    return extracted ? Preparation::Extracted : Preparation::ExtractionFailed;
}

bool CUpdateRun::Download(const CRowJob& job, const QString& file, QString& writeError) {
    if (file.isEmpty())
        return false;
    const PackageNoticeFn notice = [&link = m_link](const QString& text) { link.Notice(text); };
    const CPackageFetch fetch =
        job.brand
            ? job.brand->DownloadVersion(m_session, job.version, file, ReportDownload(job.row), notice)
            : job.package->DownloadVersion(m_session, job.version, file, ReportDownload(job.row), notice);
    // Told once a run: every row after meets the same server.
    if (!fetch.serverUnreachable.isEmpty() && !Stopping() && !m_serverGoneTold.exchange(true)) {
        NoteCause(kServerGone);
        m_link.Problem(fetch.serverUnreachable);
    }
    const std::lock_guard<std::mutex> lock(m_addressMutex);
    m_packageAddresses[job.row] = fetch.address;
    writeError = fetch.writeError;
    return fetch.fetched;
}

// A brand package is tried up to five times, each attempt likely to meet the same fault: a row tells each
// problem once.
void CUpdateRun::TellRowProblem(int row, const QString& text) {
    {
        const std::lock_guard<std::mutex> lock(m_addressMutex);
        if (m_problemsTold[row] == text)
            return;
        m_problemsTold[row] = text;
    }
    m_link.Problem(text);
}

// A package that could not be written into the run's folder fails its row as any failed download or
// extraction does, but only the user can make room there (or make the folder writable again), and only once
// told which folder it is: once a run, since every row after meets the same disk. A step that failed without
// the disk's words has the disk asked directly (one block written beside the row's folder and removed), so
// that a full disk is told when it is one, and never guessed at. True when the disk refused, told now or
// before: the row then has no cause of its own to tell.
bool CUpdateRun::TellTempFolderFault(const CRowFolders& folders, const QString& writeError) {
    if (Stopping() || folders.root.isEmpty())
        return false;
    const QString cause = writeError.isEmpty()
                              ? WriteProbeFailure(folders.root.chopped(1) + QStringLiteral(".probe"))
                              : writeError;
    if (cause.isEmpty())
        return false;
    if (m_tempFolderTold.exchange(true))
        return true;
    // Named as the private temporary folder the run's folder lies in: the run's own goes when it ends.
    const QString folder = QFileInfo(m_runFolder->Path().chopped(1)).path();
    m_link.Problem(LookupText("tempnotwritable").arg(QDir::toNativeSeparators(folder), cause));
    return true;
}

// A package that is itself at fault (it would not extract, or its tree made no installed version) is not
// taken from the package cache again: the next attempt, in this run or a later one, downloads it anew. A card
// that refused the copy, or a stop, says nothing about the package, which stays.
void CUpdateRun::ForgetFailedPackage(int row) {
    if (Stopping())
        return;
    QString address;
    {
        const std::lock_guard<std::mutex> lock(m_addressMutex);
        address = m_packageAddresses[row];
    }
    ForgetPackage(address);
}

// Once the last row's package is here (the row at work's, or the last row ahead's), the next ticked row that
// was not on the card is downloaded and then extracted on a thread of its own (under the task's control:
// paused and stopped with it), so that the transfers follow one another while earlier rows are extracted and
// copied. Called by the row at work and by each row ahead once its download ended; at most MaxRowsAhead.
void CUpdateRun::StartNextRowAhead() {
    const std::lock_guard<std::mutex> lock(m_aheadMutex);
    if (Stopping() || m_ahead.size() >= MaxRowsAhead() || (!m_ahead.empty() && !m_ahead.back().downloadEnded))
        return;
    for (int index = m_ahead.empty() ? m_index + 1 : m_ahead.back().index + 1; index < m_jobs.size();
         ++index) {
        const CRowJob& next = m_jobs.at(index);
        if (!next.ticked || next.installedAtStart)
            continue;
        CRowAhead& ahead = m_ahead.emplace_back();
        ahead.row = next.row;
        ahead.index = index;
        ahead.folders = NewRowFolders(next.row);
        ahead.holdsAtStart = Holds();
        SendStatus(next.row, kRowDownloading);
        ahead.outcome =
            std::make_unique<CWorkAside<Preparation>>(m_control, [this, next, folders = ahead.folders] {
                if (!DownloadRow(next, folders))
                    return Preparation::DownloadFailed;
                MarkDownloadEnded(next.row);
                StartNextRowAhead();
                return ExtractRow(next, folders);
            });
        return;
    }
}

void CUpdateRun::MarkDownloadEnded(int row) {
    const std::lock_guard<std::mutex> lock(m_aheadMutex);
    for (CRowAhead& ahead : m_ahead) {
        if (ahead.row == row)
            ahead.downloadEnded = true;
    }
}

// A stop ended the update with rows prepared ahead: their work ends too, leaving nothing behind, and each
// row ends with the status of the step it was at.
void CUpdateRun::EndRowsAhead() {
    for (;;) {
        CRowAhead ahead;
        {
            const std::lock_guard<std::mutex> lock(m_aheadMutex);
            if (m_ahead.empty())
                return;
            ahead = std::move(m_ahead.front());
            m_ahead.pop_front();
        }
        const Preparation prepared = ahead.outcome->Get();
        SendStatus(ahead.row,
                   prepared == Preparation::DownloadFailed ? kRowDownloadAborted : kRowInstallAborted);
        static_cast<void>(RemoveFolderTree(ahead.folders.root));
    }
}

RowEnd CUpdateRun::BrandRow(const CRowJob& job, const CRowStart& start) {
    if (job.brand->IsVersionInstalled(m_session, job.version))
        return {kRowUpToDate, true};
    for (int attempt = 0; attempt < kBrandAttempts; ++attempt) {
        // Once a stop was asked for, no further attempt starts.
        if (attempt > 0 && Stopping())
            break;
        const Preparation prepared =
            attempt == 0 ? FirstPreparation(job, start) : PrepareRow(job, start.folders);
        if (prepared == Preparation::DownloadFailed)
            return Failed(kRowDownloadFailed, kRowDownloadAborted, false);
        RowEnd end;
        const BrandInstall installed = prepared == Preparation::Extracted
                                           ? InstallBrand(job, start.folders, end)
                                           : BrandInstall::PackageUnfit;
        // Whatever the attempt left in the row's folder goes; only the card keeps the version.
        static_cast<void>(RemoveFolderTree(start.folders.root));
        if (installed == BrandInstall::Installed)
            return end;
        // The card would refuse the next attempt alike, and the package is not to blame: it stays in the
        // package cache, and the user hears of the card once.
        if (installed == BrandInstall::CardFault)
            break;
        ForgetFailedPackage(job.row);
    }
    return Failed(kRowInstallFailed, kRowInstallAborted, true);
}

// Only the "CarDB" tree of a brand package goes onto the card. It is staged and measured first, so that the
// room check covers the whole of it. A tree that would not make the version count as installed (no marker
// for the package language) changes nothing on the card. Once its files are on the card the version is
// Installed: end then tells how its copy ended, or that its check goes on (RowEnd::checking).
BrandInstall CUpdateRun::InstallBrand(const CRowJob& job, const CRowFolders& folders, RowEnd& end) {
    const QString packageTree = FindCardEntry(folders.unpacked, QStringLiteral("CarDB"));
    if (packageTree.isEmpty() || !CreateFolderTree(folders.staging) ||
        !RenameFile(folders.unpacked + packageTree, folders.staging + QStringLiteral("CarDB")))
        return BrandInstall::PackageUnfit;
    const uint64_t roomNeeded = FolderSize(folders.staging) + kSpaceMarginBytes;
    if (FreeSpaceOnCard(m_session.cardRoot) < roomNeeded) {
        // The user hears how the row before ended before being asked for room.
        SettleCheck();
        ++m_roomWaits;
        if (!m_link.SpaceLow(job.row, roomNeeded)) {
            EndFor(CardIsPresent(m_session.cardRoot) ? kCardFull : kCardGone);
            return BrandInstall::CardFault;
        }
    }
    // The page shows the row as paused meanwhile; a stop during the pause copies nothing.
    SendStatus(job.row, kRowInstalling);
    if (!m_control.Proceed())
        return BrandInstall::CardFault;
    CheckCardAfterHold();
    // The version's manifest travels in the same copy: a copy that fails leaves none behind. One that could
    // not be staged leaves the version uncheckable later, which is no reason to withhold it.
    static_cast<void>(StageVersionManifest(folders.staging, m_session.cardRoot, job.brand->m_name,
                                           job.brand->m_path, job.version));
    // The staged tree is laid out as the card will be: what the card's check would find, it finds there.
    CSession staged = m_session;
    staged.cardRoot = folders.staging;
    if (!IsInstalledOnCard(staged, job.brand->m_path, job.version))
        return BrandInstall::PackageUnfit;
    const QString brandPath = job.brand->m_path;
    const CountsFn installed = [this, brandPath, version = job.version] {
        return IsInstalledOnCard(m_session, brandPath, version);
    };
    end = CopyStagingToCard(job, folders.staging, &IsMarkerFile, installed,
                            [this, job](bool placed, bool counts) -> RowEnd {
                                if (!placed)
                                    return Failed(kRowInstallFailed, kRowInstallAborted, true);
                                if (!counts)
                                    return {kRowInstallFailed, true};
                                job.brand->MarkVersion(job.version, 1);
                                return {kRowUpToDate, true};
                            });
    return end.checking || end.status == kRowUpToDate ? BrandInstall::Installed : BrandInstall::CardFault;
}

// A common package goes onto the card together with the card files staged after it, in one copy: a package
// that fails to install changes no file of the card, and one that installs replaces each file whole.
RowEnd CUpdateRun::PackageRow(const CRowJob& job, const CRowStart& start) {
    if (job.package->IsVersionInstalled(job.version))
        return {kRowUpToDate, true};
    const Preparation prepared = FirstPreparation(job, start);
    if (prepared == Preparation::DownloadFailed)
        return Failed(kRowDownloadFailed, kRowDownloadAborted, false);
    if (prepared != Preparation::Extracted) {
        ForgetFailedPackage(job.row);
        return Failed(kRowInstallFailed, kRowInstallAborted, true);
    }
    const bool configured = StageCardFiles(start.folders.staging);
    if (m_control.Proceed())
        CheckCardAfterHold();
    // What the package puts on the card, for telling later whether a card holds it.
    QMap<QString, qint64> files;
    for (QDirIterator file(start.folders.staging, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
         file.hasNext();) {
        const QFileInfo info = file.nextFileInfo();
        files.insert(info.filePath().mid(start.folders.staging.size()), info.size());
    }
    if (Stopping())
        return Failed(kRowInstallFailed, kRowInstallAborted, true);
    // A copy that failed is the card's fault, not the package's, which stays in the package cache.
    const int index = m_index;
    return CopyStagingToCard(
        job, start.folders.staging, {}, [] { return true; },
        [this, job, index, files, configured](bool placed, bool) {
            if (!placed)
                return Failed(kRowInstallFailed, kRowInstallAborted, true);
            m_placedFiles[index] = files;
            // Without its menu configuration the package is on the card but does not
            // count as installed.
            if (!configured)
                return RowEnd{kRowInstallFailed, true};
            job.package->MarkVersion(job.version, 1);
            return RowEnd{kRowUpToDate, true};
        });
}

// After a common package: the card language files, the menu configuration, the custom files and the update
// log are gathered in the staging folder in the card's layout. True when the menu configuration arrived; the
// custom files and the update log count only in so far as they were staged.
bool CUpdateRun::StageCardFiles(const QString& staging) {
    const QString systemFolder = staging + QStringLiteral("sys/");
    if (CreateFolderTree(systemFolder))
        WriteCardLanguage(systemFolder, m_session.packageLang);
    const bool configured =
        GetMenuConfig(m_session, m_catalogue.m_menuProductInfoId, m_session.packageLang.toLower(), staging)
            .Succeeded();
    if (!m_control.Proceed())
        return false;
    // The custom files are the serial number's extras: the package is on the card without them, and those
    // that arrived go with it.
    static_cast<void>(GetCustomFiles(m_session, staging));
    WriteUpdateLog(staging);
    return configured;
}

// Writes the staged tree onto the card (CStagedCopy: every file beside its place) and ends it: at once when
// nothing is read back, else on a thread of its own while the task goes on with the next row (RowEnd::
// checking); settle makes the row's end of whether its files were put in place. The row being checked
// before ends first once this one's files are written, so that its marker goes in place before this one's.
// Nothing is ever written where a card was taken out: the copy would make a missing card root again, on
// whatever lies beneath it.
RowEnd CUpdateRun::CopyStagingToCard(const CRowJob& job, const QString& staging,
                                     const CopyLastPredicate& copyLast, const CountsFn& counts,
                                     const SettleFn& settle) {
    // The user may put the card back: the next brand's room check waits for it where someone can.
    if (!CardIsPresent(m_session.cardRoot)) {
        NoteCause(kCardGone);
        return settle(false, false);
    }
    // A file that the row being checked writes too must not be written beside it meanwhile.
    if (m_check && m_check->places.intersects(CardPlacesOf(staging, m_session.cardRoot)))
        SettleCheck();
    const int holdsAtStart = Holds();
    const uint64_t bytes = FolderSize(staging);
    auto copy = std::make_shared<CStagedCopy>();
    QElapsedTimer clock;
    clock.start();
    const bool written = copy->Write(staging, m_session.cardRoot, copyLast).Succeeded();
    RememberCard();
    if (!written || m_copyCheck == CopyCheck::None) {
        const CTreeCopy done = copy->Finish(CopyCheck::None);
        // The whole copy, its placing too.
        AddTime(job.row, &CRowTimings::copying, double(clock.nsecsElapsed()) / 1e9);
        const bool placed = TellCopyOutcome(done);
        if (placed)
            m_bytesWritten += bytes;
        return settle(placed, placed && counts());
    }
    AddTime(job.row, &CRowTimings::copying, double(clock.nsecsElapsed()) / 1e9);
    SettleCheck();
    CRowCheck& check = m_check.emplace();
    check.index = m_index;
    check.job = job;
    check.holdsAtStart = holdsAtStart;
    check.places = copy->Places();
    check.bytes = bytes;
    check.settle = settle;
    check.outcome = std::make_unique<CWorkAside<std::pair<CTreeCopy, bool>>>(m_control, [this, copy, counts] {
        CTreeCopy done = copy->Finish(CopyCheck::ReadBack);
        const bool counted = done.result.Succeeded() && counts();
        return std::make_pair(std::move(done), counted);
    });
    RowEnd end;
    end.checking = true;
    return end;
}

// True when the copy put everything in place; else the user hears what stood in the way, and the update
// notes a card gone, full or read-only.
bool CUpdateRun::TellCopyOutcome(const CTreeCopy& copy) {
    if (copy.result.Succeeded())
        return true;
    if (const QString problem = copy.result.Text(); !problem.isEmpty())
        m_link.Problem(problem);
    // A card pulled out half-way fails the copy with whatever the system made of it.
    if (!CardIsPresent(m_session.cardRoot))
        NoteCause(kCardGone);
    else if (copy.result.error == ENOSPC || copy.result.error == EDQUOT)
        NoteCause(kCardFull);
    else if (copy.result.error == EROFS)
        NoteCause(kCardReadOnly);
    return false;
}

// After a hold (a pause, or a wait for room) the card at the card root may be another one: the user may have
// taken the card out meanwhile and put in another. Where no card is, nothing is decided yet: the card that
// comes back is compared with the one before.
void CUpdateRun::CheckCardAfterHold() {
    if (Holds() == m_holdsAtCardCheck)
        return;
    const CCardIdentity card = IdentifyCard(m_session.cardRoot);
    if (!card.present)
        return;
    m_holdsAtCardCheck = Holds();
    if (card == m_card)
        return;
    m_cardChanged = true;
    m_card = card;
    // The lock held is the first card's: this one may be another run's meanwhile.
    m_cardLock.Release();
    TakeCardLock(m_link, m_session.cardRoot, m_cardLock);
}

// Once the card holds something of this update (or needed nothing of it), it remembers the serial number and
// package language it was for (RememberLastUpdate), so that a later run can bring it up to date again
// unasked. Written while the card is still ours; a card that cannot take the record keeps its update all the
// same.
void CUpdateRun::RememberUpdate(UpdateEnd end) {
    if (!m_cardLock.IsHeld() || !CardIsPresent(m_session.cardRoot) || m_session.selectedSn.isEmpty())
        return;
    bool anyRowPut = end == UpdateEnd::Completed;
    for (const CRowJob& job : std::as_const(m_jobs))
        anyRowPut = anyRowPut || (job.ticked && job.endedUpToDate);
    if (anyRowPut)
        static_cast<void>(
            RememberLastUpdate(m_session.cardRoot, {m_session.selectedSn, m_session.packageLang}));
}

void CUpdateRun::RememberCard() {
    if (const CCardIdentity card = IdentifyCard(m_session.cardRoot); card.present)
        m_card = card;
}

// Another card came in the place of the one the rows before were done on: each of them is checked against
// this card, and done again where this card lacks its version. Between turns, on the task's own thread.
void CUpdateRun::RecheckRowsDone() {
    if (!m_cardChanged)
        return;
    m_cardChanged = false;
    const std::lock_guard<std::mutex> lock(m_aheadMutex);
    const int done = qMin(int(m_index), int(m_jobs.size()));
    bool told = false;
    for (int index = 0; index < done; ++index) {
        CRowJob job = m_jobs.at(index);
        if (!job.ticked || !job.endedUpToDate)
            continue;
        if (!told)
            m_link.Notice(LookupText("cardchanged"));
        told = true;
        if (StillOnCard(index, job))
            continue;
        m_jobs[index].endedUpToDate = false;
        if (job.brand)
            job.brand->MarkVersion(job.version, 0);
        else
            job.package->MarkVersion(job.version, 0);
        job.installedAtStart = false;
        job.endedUpToDate = false;
        m_jobs.append(job);
    }
}

// Whether the card holds the row's version, as the card itself tells: a brand by its version folder and
// marker, a common package by the files its turn put there (one that came from an earlier update leaves no
// trace to tell by, and is done again).
bool CUpdateRun::StillOnCard(int index, const CRowJob& job) const {
    if (job.brand)
        return job.brand->IsVersionInstalled(m_session, job.version);
    const auto placed = m_placedFiles.find(index);
    if (placed == m_placedFiles.end())
        return false;
    const QString root = m_session.cardRoot.endsWith(QLatin1Char('/'))
                             ? m_session.cardRoot
                             : m_session.cardRoot + QLatin1Char('/');
    for (auto file = placed->second.cbegin(); file != placed->second.cend(); ++file) {
        const QFileInfo onCard(root + file.key());
        if (!onCard.isFile() || onCard.size() != file.value())
            return false;
    }
    return true;
}

CRowFolders CUpdateRun::NewRowFolders(int row) const {
    if (!m_runFolder || m_runFolder->Path().isEmpty())
        return {};
    const QString root = m_runFolder->Path() + QStringLiteral("row%1/").arg(row);
    return {root, root + QStringLiteral("package.download"), root + QStringLiteral("package/"),
            root + QLatin1String(kStagingFolderName) + QLatin1Char('/')};
}

void CUpdateRun::SendStatus(int row, int status) {
    if (status >= kRowDownloadFailed)
        m_failureSeen = true;
    {
        const std::lock_guard<std::mutex> lock(m_addressMutex);
        m_statusesSent[row] = status;
    }
    m_link.RowStatus(row, status);
}

// Every row ticked at its turn, with the status it ended with and the problem it told; a failed row that
// told none failed for the cause the final message names, where it names one.
void CUpdateRun::LogActivity(UpdateEnd end) {
    CActivity activity{
        QStringLiteral("update"), QLatin1String(EndWord(end)), LookupText(FinalMessageKey(end)), {}};
    const bool endNamesCause = end != UpdateEnd::Completed && end != UpdateEnd::RowsFailed;
    const std::lock_guard<std::mutex> lock(m_addressMutex);
    for (const CRowJob& job : m_jobs) {
        if (!job.ticked || (!job.brand && !job.package))
            continue;
        const auto sent = m_statusesSent.find(job.row);
        const int status = sent == m_statusesSent.end() ? kRowNotDone : sent->second;
        const auto told = m_problemsTold.find(job.row);
        QString cause = told == m_problemsTold.end() ? QString() : told->second;
        if (cause.isEmpty() && status >= kRowDownloadFailed && endNamesCause)
            cause = activity.message;
        activity.rows.append({job.brand ? job.brand->m_name : job.package->m_name,
                              job.brand ? job.brand->m_path : QString(), job.version,
                              QLatin1String(RowStatusWord(status)), cause});
    }
    AppendActivity(m_session, activity);
}

DownloadProgressFn CUpdateRun::ReportDownload(int row) {
    return [this, row](qint64 received, qint64 total) {
        // The percentage first, so that the download's figures are shown beside the one they make.
        m_progress.Downloaded(row, received, total);
        TellProgress();
        m_link.DownloadProgress(received, total);
    };
}

} // namespace

CUpdateOutcome RunUpdate(CTaskLink& link, const CSession& session, CCatalogue catalogue, CTaskRows& rows) {
    CUpdateRun run(link, session, std::move(catalogue), rows);
    return run.Outcome(run.Run());
}
