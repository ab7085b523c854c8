#include "cli/output.h"

#include "core/build_info.h"
#include "core/ui_strings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr int kBarWidth = 20;
constexpr int kDefaultTerminalColumns = 80;
// Without a terminal, progress lines come no more often than this: a log file is read, not watched.
constexpr qint64 kProgressLineIntervalMs = 1000;

// Asked again at each drawing, so the bar follows a resized window. A terminal may report zero
// columns, which counts as unknown.
int TerminalColumns() {
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return kDefaultTerminalColumns;
}

// A text field must not break the line or the columns, nor move the terminal's cursor: server-made names
// pass through here.
QString PlainColumn(const QString& text) {
    // Each control character becomes one space, so "a<tab>b" stays a single column of the same
    // length.
    QString column = text;
    for (QChar& character : column) {
        if (character.unicode() < 0x20 || character.unicode() == 0x7f)
            character = QLatin1Char(' ');
    }
    return column;
}

// A number that is not whole comes out as 0, and a null, array or object as an empty column.
QString TextOf(const QJsonValue& value) {
    if (value.isBool())
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    if (value.isDouble())
        return QString::number(value.toInteger());
    return PlainColumn(value.toString());
}

// Every output of the process writes its lines under this lock, so that the lines of several cards never
// run into one another, nor into a bar.
std::mutex g_writeLock;

QByteArray TextLine(const COutputFields& fields, const QString& card) {
    QStringList columns;
    if (!card.isEmpty())
        columns << PlainColumn(card);
    for (const COutputField& field : fields) {
        if (field.value.isArray()) {
            for (const QJsonValue& element : field.value.toArray())
                columns << TextOf(element);
        } else {
            columns << TextOf(field.value);
        }
    }
    return columns.join(QLatin1Char('\t')).toUtf8();
}

QByteArray JsonLine(const COutputFields& fields, const QString& card, const char* event = nullptr) {
    QJsonObject object;
    if (event)
        object.insert(QStringLiteral("event"), QString::fromLatin1(event));
    if (!card.isEmpty())
        object.insert(QStringLiteral("card"), card);
    for (const COutputField& field : fields)
        object.insert(QString::fromLatin1(field.key), field.value);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

COutput::COutput(bool json, bool progressBar, const QString& card)
    : m_json(json), m_progressBar(progressBar && !json), m_card(card) {
    m_clock.start();
}

COutput::~COutput() {
    EndProgress();
}

void COutput::Header() {
    if (m_json)
        Record({{"program", QString::fromLatin1(kCommandLineProgram)},
                {"version", QString::fromLatin1(kProgramVersion)}});
}

void COutput::Record(const COutputFields& fields) {
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Standard output may be the same terminal as the bar.
    ClearBar();
    WriteLine(stdout, m_json ? JsonLine(fields, m_card) : TextLine(fields, m_card));
    DrawBar();
}

void COutput::Event(const char* kind, const COutputFields& fields) {
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    ClearBar();
    WriteLine(stderr, m_json ? JsonLine(fields, m_card, kind) : TextLine(fields, m_card));
    DrawBar();
}

void COutput::Message(const QString& text) {
    Event("message", {{"text", text}});
}

void COutput::Error(const QString& text) {
    Event("error", {{"text", text}});
}

void COutput::UsageError(const QString& text) {
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Error(text);
    if (m_json)
        return;
    ClearBar();
    const QString hint = LookupText("cli_tryhelp").arg(QLatin1String(kCommandLineProgram));
    const std::lock_guard<std::mutex> writing(g_writeLock);
    std::fprintf(stderr, "%s\n", hint.toUtf8().constData());
    std::fflush(stderr);
}

void COutput::Progress(int percent, bool reported) {
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (percent == m_percent)
        return;
    m_percent = percent;
    if (m_progressBar) {
        m_barShown = true;
        DrawBar();
    } else if (reported && (!m_downloading || percent == 100) && ProgressLineDue(percent == 100)) {
        if (m_json)
            Event("progress", {{"percent", percent}});
        else
            Event("progress", {{"text", PercentText()}});
    }
}

QString COutput::PercentText() const {
    return QStringLiteral("%1:%2%").arg(LookupText("finishcout")).arg(qMax(0, m_percent));
}

void COutput::Download(qint64 received, qint64 total, bool reported) {
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_meter.Add(received, total, m_clock.elapsed());
    m_downloading = true;
    if (m_progressBar) {
        m_barShown = true;
        DrawBar();
    } else if (reported && ProgressLineDue(false)) {
        if (m_json)
            Event("download", {{"received", received},
                               {"total", total},
                               {"updateReceived", UpdateBytes()},
                               {"bytesPerSecond", qint64(m_meter.BytesPerSecond())},
                               {"secondsLeft", m_meter.SecondsLeft()},
                               {"percent", qMax(0, m_percent)}});
        else
            Event("download", {{"text", PercentText() + QStringLiteral("  ") + DownloadText()}});
    }
    // The final report of a download tells its whole size; the next one starts from nothing.
    if (total >= 0 && received == total) {
        m_finishedBytes += received;
        m_meter.Start();
        m_downloading = false;
    }
}

// Progress and download lines share one clock: after a line at 5000 ms, one at 5400 is held back
// and one at 6000 goes out. The start value -1 lets the first line through.
bool COutput::ProgressLineDue(bool final) {
    const qint64 now = m_clock.elapsed();
    if (!final && m_lastProgressLineMs >= 0 && now - m_lastProgressLineMs < kProgressLineIntervalMs)
        return false;
    m_lastProgressLineMs = now;
    return true;
}

QString COutput::DownloadText() const {
    return m_meter.Text() + QStringLiteral("  ") + LookupText("cli_inall").arg(ByteCountText(UpdateBytes()));
}

void COutput::Caption(const QString& text) {
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_caption = PlainColumn(text);
    DrawBar();
}

void COutput::EndProgress() {
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Must come before m_barShown is cleared, as ClearBar does nothing once the bar counts as
    // hidden.
    ClearBar();
    m_barShown = false;
    m_percent = -1;
    m_caption.clear();
    m_meter.Start();
    m_downloading = false;
    m_finishedBytes = 0;
}

void COutput::WriteLine(FILE* stream, const QByteArray& line) {
    QByteArray whole;
    if (stream == stderr && !m_json)
        whole = QByteArray(kCommandLineProgram) + ": ";
    whole += line + '\n';
    const std::lock_guard<std::mutex> writing(g_writeLock);
    std::fwrite(whole.constData(), 1, size_t(whole.size()), stream);
    std::fflush(stream);
}

// "[#####...............]  25% " and the caption, or while a download runs what it has come to; cut to the
// terminal's width so that the bar never wraps.
void COutput::DrawBar() {
    if (!m_barShown)
        return;
    const int percent = qBound(0, m_percent, 100);
    const int filled = percent * kBarWidth / 100;
    const QString text = m_downloading ? DownloadText() : m_caption;
    const QString line =
        QStringLiteral("[%1%2] %3% %4")
            .arg(QString(filled, QLatin1Char('#')), QString(kBarWidth - filled, QLatin1Char('.')))
            .arg(percent, 3)
            .arg(text)
            .left(TerminalColumns() - 1);
    const QByteArray bytes = (QLatin1Char('\r') + line + QStringLiteral("\x1b[K")).toUtf8();
    const std::lock_guard<std::mutex> writing(g_writeLock);
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

void COutput::ClearBar() {
    if (!m_barShown)
        return;
    const std::lock_guard<std::mutex> writing(g_writeLock);
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
}
