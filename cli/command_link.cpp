#include "cli/command_link.h"

#include "cli/output.h"
#include "core/ui_strings.h"
#include "engine/card_store.h"
#include "engine/download_meter.h"
#include "install/folder_operations.h"
#include "platform/task_control.h"

#include <chrono>
#include <unistd.h>

namespace {

constexpr std::chrono::milliseconds kRoomPollInterval(1000);

const char* UpdateStatusKey(int status) {
    switch (status) {
    case kRowDownloading:
        return "downloading";
    case kRowInstalling:
        return "installing";
    case kRowUpToDate:
        return "upgragecomplete";
    case kRowDownloadFailed:
        return "downloadfail";
    case kRowInstallFailed:
        return "installfail";
    case kRowInstallAborted:
        return "installabort";
    case kRowDownloadAborted:
        return "downloadabort";
    default:
        return nullptr;
    }
}

const char* DeletionStateKey(int state) {
    switch (state) {
    case kRowDeleting:
        return "deleting";
    case kRowDeleted:
        return "delcomplete";
    case kRowDeleteFailed:
        return "delfail";
    default:
        return nullptr;
    }
}

} // namespace

CCommandLink::CCommandLink(COutput& output, RowKind rowKind, const QString& cardRoot, bool reportProgress)
    : m_output(output), m_rowKind(rowKind), m_cardRoot(cardRoot), m_reportProgress(reportProgress) {
    // Direct connections: each report is handled on the task's thread before the task goes on.
    QObject::connect(&m_link, &CTaskLink::StatusTextSent,
                     [this](const QString& text) { OnStatusText(text); });
    QObject::connect(&m_link, &CTaskLink::RowStatusSent,
                     [this](int row, int status) { OnRowStatus(row, status); });
    QObject::connect(&m_link, &CTaskLink::BrandSent,
                     [this](const CBrand& brand) { m_received.AddBrand(brand); });
    QObject::connect(&m_link, &CTaskLink::PackageSent,
                     [this](const CCommonPackage& package) { m_received.AddPackage(package); });
    QObject::connect(&m_link, &CTaskLink::ProgressSent, [this](int percent) { OnProgress(percent); });
    QObject::connect(&m_link, &CTaskLink::ItemsDoneSent, [this](int items) { OnItemsDone(items); });
    QObject::connect(&m_link, &CTaskLink::DownloadProgressSent,
                     [this](qint64 received, qint64 total) { OnDownloadProgress(received, total); });
    QObject::connect(&m_link, &CTaskLink::NoticeSent,
                     [this](const QString& text) { m_output.Message(text); });
    QObject::connect(&m_link, &CTaskLink::ProblemSent, [this](const QString& text) { m_output.Error(text); });
    QObject::connect(&m_link, &CTaskLink::FinalMessageSent,
                     [this](const QString& text) { OnFinalMessage(text); });
    QObject::connect(&m_link, &CTaskLink::RowTimingsSent,
                     [this](int row, const CRowTimings& timings) { OnRowTimings(row, timings); });
    m_link.SetRoomQuestion([this](int /*row*/, uint64_t roomNeeded) { return AnswerSpaceLow(roomNeeded); });
}

void CCommandLink::SetRows(const QVector<CGridRow>& rows, int percentBase) {
    m_rowsGiven = rows;
    m_rows.SetAll(rows);
    m_percentBase = percentBase;
}

CGridRow CCommandLink::RowAsGiven(int row) const {
    return (row >= 1 && row <= m_rowsGiven.size()) ? m_rowsGiven.at(row - 1) : CGridRow();
}

QString CCommandLink::RowStatusText(int status) const {
    const char* key = m_rowKind == RowKind::Update ? UpdateStatusKey(status) : DeletionStateKey(status);
    return key ? LookupText(key) : LookupText("cli_notdone");
}

void CCommandLink::OnStatusText(const QString& text) {
    m_lastStatusText = text;
    m_endedReady = text == LookupText("beready");
    m_output.Caption(text);
}

void CCommandLink::OnRowStatus(int row, int status) {
    // The update task repeats "installing" once the room check is behind it; once is news enough.
    if (m_rowStates.value(row, -1) == status)
        return;
    m_rowStates[row] = status;
    const CGridRow cells = RowAsGiven(row);
    // The update grid shows "V1.2 | 2020-01-02", the deletion grid the bare version.
    const QString version = cells.versionLabel.section(QLatin1Char('|'), 0, 0).trimmed();
    COutputFields fields = {{"row", row},
                            {"name", cells.name},
                            {"version", version},
                            {"status", status},
                            {"text", RowStatusText(status)}};
    // A reader of the text has the name and the status text; the numbers are for programs.
    if (!m_output.Json()) {
        fields.removeAt(3);
        fields.removeFirst();
    }
    m_output.Event("status", fields);
}

// One event a row, in seconds to the millisecond: the name and version, then downloading, waiting,
// extracting, copying, flushing and reading back (in that order as text).
void CCommandLink::OnRowTimings(int row, const CRowTimings& timings) {
    if (!m_reportTimings)
        return;
    const CGridRow cells = RowAsGiven(row);
    const bool json = m_output.Json();
    const auto seconds = [json](double value) {
        return json ? QJsonValue(qRound64(value * 1000) / 1000.0)
                    : QJsonValue(QString::number(value, 'f', 3));
    };
    COutputFields fields = {{"row", row},
                            {"name", cells.name},
                            {"version", cells.versionLabel.section(QLatin1Char('|'), 0, 0).trimmed()},
                            {"downloading", seconds(timings.downloading)},
                            {"waiting", seconds(timings.waiting)},
                            {"extracting", seconds(timings.extracting)},
                            {"copying", seconds(timings.copying)},
                            {"flushing", seconds(timings.flushing)},
                            {"readingBack", seconds(timings.readingBack)}};
    if (!json)
        fields.removeFirst();
    m_output.Event("timings", fields);
}

void CCommandLink::OnProgress(int percent) {
    m_output.Progress(percent, m_reportProgress);
}

void CCommandLink::OnItemsDone(int items) {
    // The update's closing count follows its final message, which already told the end.
    if (m_finalMessageShown)
        return;
    // As the pages count: a count of 0 is the percentage 0. A stopped task closes with the whole count, which
    // would read as everything done: the line is left out.
    const int percent = m_percentBase > 0 ? items * 100 / m_percentBase : 0;
    m_output.Progress(percent, m_reportProgress && !TaskControlOfThisThread().StopRequested());
}

// The percentage comes from the task, in bytes of the whole update; a download's own figures go beside it.
void CCommandLink::OnDownloadProgress(qint64 received, qint64 total) {
    m_output.Download(received, total, m_reportProgress);
}

// The desktop program pauses the update until the user has made room. Someone at a terminal can do
// that too; a script cannot, so its run ends: the row fails without copying anything, no further row starts,
// and the final message says why. Ctrl-C while waiting stops the update as it does anywhere.
bool CCommandLink::AnswerSpaceLow(uint64_t roomNeeded) {
    if (!CardIsPresent(m_cardRoot)) {
        m_output.Error(LookupText("sdpathnotvalid") + QStringLiteral(": ") + m_cardRoot);
        return false;
    }
    const uint64_t freeRoom = FreeSpaceOnCard(m_cardRoot);
    const QString lacking = ByteCountText(qint64(roomNeeded > freeRoom ? roomNeeded - freeRoom : 0));
    if (!isatty(STDIN_FILENO)) {
        m_output.Error(LookupText("cli_roomstop").arg(lacking));
        return false;
    }
    m_output.Message(LookupText("cli_waitforroom").arg(lacking));
    CTaskControl& control = TaskControlOfThisThread();
    while (CardIsPresent(m_cardRoot) && FreeSpaceOnCard(m_cardRoot) <= roomNeeded &&
           control.WaitFor(kRoomPollInterval)) {
    }
    // A card taken out meanwhile has no room to wait for.
    return CardIsPresent(m_cardRoot) || control.StopRequested();
}

// The whole update has ended: its 100 % goes before the final message, which closes what the run reports.
void CCommandLink::OnFinalMessage(const QString& text) {
    if (!TaskControlOfThisThread().StopRequested())
        m_output.Progress(100, m_reportProgress);
    m_output.EndProgress();
    m_output.Message(text);
    m_finalMessageShown = true;
}
