#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

struct CSession;

// The record of what the updates, deletions and card checks did, kept after the terminal or the window is
// closed: $XDG_STATE_HOME/zelka-update/zelka-update.log (by default ~/.local/state/zelka-update/), made
// private to the user (folder 0700, file 0600). Both programs append to it.
//
// One line an entry: the local time (ISO 8601 with its offset from UTC), then tab-separated key=value
// fields. Every action writes a line of its own (program, run, action, card, sn, outcome, message) and one
// line a row after it (the same first fields, then row, name, path, version, outcome, cause). "run" tells
// the runs of the programs apart. Values come from outside (server names, card paths): a backslash, a tab,
// a line end or any other control character in one is written as an escape (\\, \t, \n, \r, \xNN, \uNNNN),
// so an entry stays one line and one field. The session's password and token never go in: they are masked
// wherever they appear, as is any "password=" or "token=" value of an address.
//
// Each file stays below kActivityLogLimitBytes: an entry that would take it over moves it to
// zelka-update.log.1 (replacing the older one there) and starts a new one. Writers take turns through the
// lock of the log's folder. A log that cannot be written is passed over: the action itself is not made to
// fail for it.

inline constexpr qint64 kActivityLogLimitBytes = 1000 * 1000;

// One row of an action: a catalogue entry updated, a version deleted or checked.
struct CActivityRow {
    QString name;
    QString path; // the brand path; empty for a common package
    QString version;
    QString outcome; // a fixed word: installed, downloadfailed, deleted, damaged, ...
    QString cause;   // why it failed, in the user's words; empty when nothing is known
};

// What an action came to.
struct CActivity {
    QString action;  // update, delete or check
    QString outcome; // a fixed word for the whole action: completed, stopped, cardfull, damaged, ...
    QString message; // what the user was told at its end
    QVector<CActivityRow> rows;
};

// Appends the entries of activity for the session's card and serial number.
void AppendActivity(const CSession& session, const CActivity& activity);

QString ActivityLogPath();

// The entries that the last run to write to the log wrote, oldest first (from the older file as well, when
// the run's entries were rotated into it); empty when the log is empty or missing.
QStringList LastRunActivity();

// One field of an entry as written (escapes and all) and its key; the time is the field "time".
struct CActivityField {
    const char* key; // one of the keys above, or null for a field this version does not know
    QString value;   // with the escapes undone
};
QVector<CActivityField> ActivityFields(const QString& entry);

// The escaped form of a value (see above).
QString EscapeActivityValue(const QString& value);

// For tests: the size each file stays below (0 goes back to kActivityLogLimitBytes).
void SetActivityLogLimitForTesting(qint64 bytes);
