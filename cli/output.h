#pragma once

#include "engine/download_meter.h"

#include <QElapsedTimer>
#include <QJsonValue>
#include <QString>
#include <QVector>

#include <mutex>

// The name every line of zelka-update on standard error starts with.
inline constexpr const char* kCommandLineProgram = "zelka-update";

// One field of a record or an event: its JSON name and its value. A text field becomes one column of a
// text line, a boolean 1 or 0, an array one column per element.
struct COutputField {
    const char* key;
    QJsonValue value;
};
using COutputFields = QVector<COutputField>;

// Where zelka-update writes. Records (the answer to the command) go to standard output; events (row
// statuses, progress, messages) go to standard error. As text, one record or event a line with its fields
// separated by tabs, each line on standard error after "zelka-update: "; with --json, one JSON object a line,
// the first on standard output telling the program and its version. When standard error is a terminal (and
// the output is text) progress is a bar that each new line of standard error moves down; otherwise progress
// takes at most one line a second.
//
// In an update of several cards each card has an output of its own, named after the card: its lines start
// with the name (as text the first column, in JSON a "card" member), and the outputs of all cards write
// whole lines, one at a time.
class COutput {
public:
    COutput(bool json, bool progressBar, const QString& card = QString());
    ~COutput();
    COutput(const COutput&) = delete;
    COutput& operator=(const COutput&) = delete;

    bool Json() const { return m_json; }
    const QString& Card() const { return m_card; }

    // The JSON header: the program and its version (nothing as text).
    void Header();
    void Record(const COutputFields& fields);
    // An event of the kind named (JSON "event"); its fields as text are the line.
    void Event(const char* kind, const COutputFields& fields);
    // A sentence for the user.
    void Message(const QString& text);
    void Error(const QString& text);
    // A command line that cannot be used: the error, and as text the hint to the help.
    void UsageError(const QString& text);

    // Progress of the task in percent. Reported progress is written in every mode (as a line of the
    // "finishcout" text when there is no bar; while a download runs, its lines carry the percentage instead,
    // so that the one line a second tells both); unreported progress only moves the bar.
    void Progress(int percent, bool reported);
    // How far the current download has come (total -1 when unknown), with the bytes of the whole update and
    // the task's percentage. Written as the bar's text, or when reported as a line.
    void Download(qint64 received, qint64 total, bool reported);
    // The caption of the bar: the task's latest status line.
    void Caption(const QString& text);
    // Removes the bar and forgets the task's progress.
    void EndProgress();

private:
    void WriteLine(FILE* stream, const QByteArray& line);
    // Whether a progress line may go out now, when there is no bar; final lines always may.
    bool ProgressLineDue(bool final);
    QString DownloadText() const;
    QString PercentText() const; // "Percentage:25%"
    qint64 UpdateBytes() const { return m_finishedBytes + m_meter.Received(); }
    void DrawBar();
    void ClearBar();

    mutable std::recursive_mutex m_mutex; // guards the writing and everything below
    const bool m_json;
    const bool m_progressBar;
    const QString m_card;
    bool m_barShown = false;
    int m_percent = -1;
    QString m_caption;
    QElapsedTimer m_clock;
    qint64 m_lastProgressLineMs = -1;
    CDownloadMeter m_meter; // the current download, while one runs
    bool m_downloading = false;
    qint64 m_finishedBytes = 0; // the update's downloads that ended
};
