#include "support/recording_link.h"

#include "platform/task_control.h"

namespace {

QString CallLine(const CRecordedCall& call) {
    // Messages without parameters, and the calls that are no messages, read as their bare names.
    QString line = TaskMessageName(call.message);
    if (!call.lParam.isValid())
        return line;
    // The calls that are no messages have negative numbers and leave wParam out: a final message
    // reads "FINAL_MESSAGE Update completed", while status 3 of row 2 reads "PM_STATUS 3 2".
    if (call.message >= 0)
        line += QStringLiteral(" %1").arg(call.wParam);
    return line + QLatin1Char(' ') + call.lParam.toString();
}

} // namespace

QString TaskMessageName(int message) {
    switch (message) {
    case PM_TASK_ENDED:
        return QStringLiteral("PM_TASK_ENDED");
    case PM_STATUS:
        return QStringLiteral("PM_STATUS");
    case PM_ADD_BRAND:
        return QStringLiteral("PM_ADD_BRAND");
    case PM_PROGRESS:
        return QStringLiteral("PM_PROGRESS");
    case PM_ADD_PACKAGE:
        return QStringLiteral("PM_ADD_PACKAGE");
    case PM_SPACE_LOW:
        return QStringLiteral("PM_SPACE_LOW");
    case MM_BUSY:
        return QStringLiteral("MM_BUSY");
    case MM_IDLE:
        return QStringLiteral("MM_IDLE");
    case kRebuildGridCall:
        return QStringLiteral("REBUILD_GRID");
    case kFinalMessageCall:
        return QStringLiteral("FINAL_MESSAGE");
    default:
        return QString::number(message);
    }
}

QStringList CRecordingLink::Trace() const {
    QStringList lines;
    for (const CRecordedCall& call : Calls())
        lines << CallLine(call);
    return lines;
}

QStringList CRecordingLink::Trace(int message) const {
    QStringList lines;
    for (const CRecordedCall& call : Calls()) {
        if (call.message == message)
            lines << CallLine(call);
    }
    return lines;
}

QVector<CRecordedCall> CRecordingLink::Calls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

// OnItemsDone records PM_PROGRESS too, with 0 as its percentage, so its calls show up here as
// zeros. OnProgress(5) followed by OnItemsDone(2) gives 5, 0 here and 0, 2 in ItemsDoneCounts.
QList<int> CRecordingLink::Percentages() const {
    QList<int> values;
    for (const CRecordedCall& call : Calls()) {
        if (call.message == PM_PROGRESS)
            values << call.lParam.toInt();
    }
    return values;
}

QList<int> CRecordingLink::ItemsDoneCounts() const {
    QList<int> values;
    for (const CRecordedCall& call : Calls()) {
        if (call.message == PM_PROGRESS)
            values << call.wParam;
    }
    return values;
}

QList<int> CRecordingLink::BarValues(int rowCount) const {
    QList<int> values;
    for (const CRecordedCall& call : Calls()) {
        if (call.message == PM_PROGRESS)
            values << (call.wParam == 0 ? call.lParam.toInt() : call.wParam * 100 / qMax(1, rowCount));
    }
    return values;
}

QList<int> CRecordingLink::RowStatuses(int row) const {
    QList<int> statuses;
    for (const CRecordedCall& call : Calls()) {
        // A wParam of 0 marks a status text. Without that test a text such as "2" would convert to
        // a number and pass for row 2. A row status of 0 is left out for the same reason.
        if (call.message == PM_STATUS && call.wParam != 0 && call.lParam.toInt() == row)
            statuses << call.wParam;
    }
    return statuses;
}

CRecordingLink::CRecordingLink() {
    QObject::connect(&m_link, &CTaskLink::BusySent,
                     [this](bool busy) { Record(busy ? MM_BUSY : MM_IDLE, 0); });
    QObject::connect(&m_link, &CTaskLink::StatusTextSent,
                     [this](const QString& text) { Record(PM_STATUS, 0, text); });
    QObject::connect(&m_link, &CTaskLink::NoticeSent,
                     [this](const QString& text) { Record(PM_STATUS, 0, text); });
    QObject::connect(&m_link, &CTaskLink::ProblemSent,
                     [this](const QString& text) { Record(PM_STATUS, 0, text); });
    QObject::connect(&m_link, &CTaskLink::RowStatusSent,
                     [this](int row, int status) { Record(PM_STATUS, status, row); });
    QObject::connect(&m_link, &CTaskLink::BrandSent, [this](const CBrand& brand) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_received.AddBrand(brand);
        }
        Record(PM_ADD_BRAND, 0, brand.m_name);
    });
    QObject::connect(&m_link, &CTaskLink::PackageSent, [this](const CCommonPackage& package) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_received.AddPackage(package);
        }
        Record(PM_ADD_PACKAGE, 0, package.m_name);
    });
    QObject::connect(&m_link, &CTaskLink::ProgressSent,
                     [this](int percent) { Record(PM_PROGRESS, 0, percent); });
    QObject::connect(&m_link, &CTaskLink::ItemsDoneSent,
                     [this](int items) { Record(PM_PROGRESS, items, 0); });
    QObject::connect(&m_link, &CTaskLink::SpaceLowSent,
                     [this](int row, quint64) { Record(PM_SPACE_LOW, 0, row); });
    QObject::connect(&m_link, &CTaskLink::TaskEndedSent, [this] { Record(PM_TASK_ENDED, 0); });
    QObject::connect(&m_link, &CTaskLink::GridRebuildSent, [this] { Record(kRebuildGridCall, 0); });
    QObject::connect(&m_link, &CTaskLink::FinalMessageSent,
                     [this](const QString& text) { Record(kFinalMessageCall, 0, text); });
    m_link.SetRoomQuestion([this](int /*row*/, uint64_t roomNeeded) { return AnswerSpaceLow(roomNeeded); });
}

void CRecordingLink::SetRows(const QVector<CGridRow>& rows, int rowCount) {
    QVector<CGridRow> told = rows;
    if (rowCount >= 0)
        told.resize(rowCount);
    m_rows.SetAll(told);
}

void CRecordingLink::SetRowTicked(int row, bool ticked) {
    m_rows.SetTicked(row, ticked);
}

QVector<CGridRow> CRecordingLink::ExpertPageRows(const CCatalogue& product) {
    QVector<CGridRow> rows;
    QStringList choices;
    for (const CCommonPackage& package : product.m_packages) {
        package.VersionChoices(choices);
        rows.append({package.NeedsUpdate(), package.m_name, QString(), choices.value(0)});
    }
    for (const CBrand& brand : product.m_brands) {
        brand.VersionChoices(choices);
        rows.append({brand.NeedsUpdate(), brand.m_name, brand.m_path, choices.value(0)});
    }
    return rows;
}

CCatalogue CRecordingLink::Received() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

void CRecordingLink::Record(int message, int wParam, const QVariant& lParam) {
    CRecordedCall call{message, wParam, lParam};
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.append(call);
    }
    // Runs after the lock is released: the mutex is not recursive, and a callback that calls
    // Trace, Received or SetRowTicked would otherwise deadlock.
    if (onCall)
        onCall(call);
}

bool CRecordingLink::AnswerSpaceLow(uint64_t roomNeeded) {
    // Asked on the task's thread: the control there is the task's own.
    if (pauseOnSpaceLow)
        TaskControlOfThisThread().Pause();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_roomNeeded = roomNeeded;
    return waitsForRoom;
}

uint64_t CRecordingLink::RoomNeeded() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_roomNeeded;
}
