#pragma once

#include <QJsonValue>
#include <QString>
#include <QVector>

#include <mutex>

// One field of a record or an event: its JSON name and its value. A text field becomes one column of a
// text line, a boolean 1 or 0, an array one column per element.
struct COutputField {
    const char* key;
    QJsonValue value;
};
using COutputFields = QVector<COutputField>;

// Where zelka-update writes. Records (the answer to the command) go to standard output; events (row
// statuses, progress, messages) go to standard error. As text, one record or event a line with its fields
// separated by tabs; with --json, one JSON object a line. When standard error is a terminal (and the output
// is text) progress is a bar that each new line of standard error moves down.
class COutput {
public:
    COutput(bool json, bool progressBar);
    ~COutput();
    COutput(const COutput&) = delete;
    COutput& operator=(const COutput&) = delete;

    bool Json() const { return m_json; }

    void Record(const COutputFields& fields);
    // An event of the kind named (JSON "event"); its fields as text are the line.
    void Event(const char* kind, const COutputFields& fields);
    // A sentence for the user.
    void Message(const QString& text);
    void Error(const QString& text);

    // Progress in percent. Reported progress is written in every mode (as a line of the "finishcout" text
    // when there is no bar); unreported progress only moves the bar.
    void Progress(int percent, bool reported);
    // The caption of the bar: the task's latest status line.
    void Caption(const QString& text);
    // Removes the bar.
    void EndProgress();

private:
    void WriteLine(FILE* stream, const QByteArray& line);
    void DrawBar();
    void ClearBar();

    mutable std::recursive_mutex m_mutex; // guards the writing and everything below
    const bool m_json;
    const bool m_progressBar;
    bool m_barShown = false;
    int m_percent = -1;
    QString m_caption;
};
