#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <sys/types.h>

// What one run of zelka-update came to.
struct CliRun {
    int status = -1; // -1 when the program did not end by itself in time, or crashed
    QStringList out; // lines of standard output
    QString err;     // standard error, whole
};

// An update's record line as zelka-update writes it without --json: kind, name, path, version, status and its
// text (the UI string of key), tab-separated.
QString UpdateRecordLine(const char* kind, const char* name, const char* path, const char* version,
                         int status, const char* key);

// Whether the records of `zelka-update --json list` take the brand for up to date (so that an update would
// pass it by).
bool ListedUpToDate(const QStringList& jsonRecords, const QString& brand);

// The last line the run wrote to standard error, without the program's name: an update's final message.
QString FinalMessageLine(const CliRun& run);

// The lines of a program's output, without the empty one after the last line end.
QStringList OutputLines(const QByteArray& bytes);

// The test's environment with ZELKA_PASSWORD set to password, or without it when password is null.
QProcessEnvironment EnvironmentWithPassword(const QByteArray& password);

// Runs the program with the arguments and the password in the environment, feeds it input, and waits
// for its end (two minutes at most).
CliRun RunProgram(const QString& program, const QStringList& arguments, const QByteArray& password,
                  const QByteArray& input = QByteArray(),
                  const QProcessEnvironment& extraEnvironment = QProcessEnvironment());

// The same with standard input, output and error on a pseudo-terminal of its own (80 columns), as someone at
// a terminal runs it: out is empty and err holds all that the terminal showed, line ends as "\r\n".
CliRun RunProgramOnTerminal(const QString& program, const QStringList& arguments, const QByteArray& password);

// zelka-update on a pseudo-terminal of its own (80 columns) that the test reads and types into, as someone
// at a terminal uses it. The terminal's line discipline is the real one: what is typed is echoed unless the
// program turned the echo off, and Ctrl-C sends SIGINT.
class CTerminalSession {
public:
    CTerminalSession() = default;
    ~CTerminalSession();
    CTerminalSession(const CTerminalSession&) = delete;
    CTerminalSession& operator=(const CTerminalSession&) = delete;

    bool Start(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment);
    // Reads what the terminal shows until it holds text (true), or the program ended or time ran out.
    bool WaitFor(const QString& text);
    void Type(const QByteArray& keys);
    // Whether the terminal echoes what is typed, as it is set now (also once the program ended).
    bool Echoes() const;
    // Waits for the program's end: its exit status, -1 when it did not end in time or was killed.
    int Finish();
    // Everything the terminal showed so far, line ends as "\r\n".
    QString Shown() const { return QString::fromUtf8(m_shown); }

private:
    bool ReadSome(int waitMs);

    int m_terminal = -1;
    pid_t m_child = -1;
    QByteArray m_shown;
};
