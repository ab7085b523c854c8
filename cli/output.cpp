#include "cli/output.h"

#include "core/ui_strings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace {

constexpr int kBarWidth = 30;
constexpr int kCaptionWidth = 40;

// A text field must not break the line or the columns, nor move the terminal's cursor: server-made names
// pass through here.
QString PlainColumn(const QString& text) {
    QString column = text;
    for (QChar& character : column) {
        if (character.unicode() < 0x20 || character.unicode() == 0x7f)
            character = QLatin1Char(' ');
    }
    return column;
}

QString TextOf(const QJsonValue& value) {
    if (value.isBool())
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    if (value.isDouble())
        return QString::number(value.toInteger());
    return PlainColumn(value.toString());
}

QByteArray TextLine(const COutputFields& fields) {
    QStringList columns;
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

QByteArray JsonLine(const COutputFields& fields, const char* event = nullptr) {
    QJsonObject object;
    if (event)
        object.insert(QStringLiteral("event"), QString::fromLatin1(event));
    for (const COutputField& field : fields)
        object.insert(QString::fromLatin1(field.key), field.value);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

COutput::COutput(bool json, bool progressBar) : m_json(json), m_progressBar(progressBar && !json) {}

COutput::~COutput() {
    EndProgress();
}

void COutput::Record(const COutputFields& fields) {
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Standard output may be the same terminal as the bar.
    ClearBar();
    WriteLine(stdout, m_json ? JsonLine(fields) : TextLine(fields));
    DrawBar();
}

void COutput::Event(const char* kind, const COutputFields& fields) {
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    ClearBar();
    WriteLine(stderr, m_json ? JsonLine(fields, kind) : TextLine(fields));
    DrawBar();
}

void COutput::Message(const QString& text) {
    Event("message", {{"text", text}});
}

void COutput::Error(const QString& text) {
    Event("error", {{"text", text}});
}

void COutput::Progress(int percent, bool reported) {
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (percent == m_percent)
        return;
    m_percent = percent;
    if (m_progressBar) {
        m_barShown = true;
        DrawBar();
    } else if (reported) {
        if (m_json)
            Event("progress", {{"percent", percent}});
        else
            Event("progress",
                  {{"text", QStringLiteral("%1:%2%").arg(LookupText("finishcout")).arg(percent)}});
    }
}

void COutput::Caption(const QString& text) {
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_caption = PlainColumn(text);
    DrawBar();
}

void COutput::EndProgress() {
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    ClearBar();
    m_barShown = false;
    m_percent = -1;
    m_caption.clear();
}

void COutput::WriteLine(FILE* stream, const QByteArray& line) {
    std::fwrite(line.constData(), 1, size_t(line.size()), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

void COutput::DrawBar() {
    if (!m_barShown)
        return;
    const int percent = qBound(0, m_percent, 100);
    const int filled = percent * kBarWidth / 100;
    const QString bar =
        QStringLiteral("\r[%1%2] %3% %4\x1b[K")
            .arg(QString(filled, QLatin1Char('#')), QString(kBarWidth - filled, QLatin1Char('.')))
            .arg(percent, 3)
            .arg(m_caption.left(kCaptionWidth));
    const QByteArray bytes = bar.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

void COutput::ClearBar() {
    if (!m_barShown)
        return;
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
}
