#pragma once

#include <QString>

#include <optional>

class QObject;

// How long an update must have run before its end is told to the desktop when the window is not active: a
// shorter one ends while the user is still looking.
inline constexpr qint64 kNoticeAfterMilliseconds = 30000;

// Whether the end of a task that ran for elapsedMilliseconds is told to the desktop: it took longer than
// the threshold (NoticeThreshold) and the window is not the active one.
bool IsNoticeWanted(qint64 elapsedMilliseconds, bool windowActive);
qint64 NoticeThreshold();
// For tests: the threshold to use instead of kNoticeAfterMilliseconds (none: that one again).
void SetNoticeThresholdForTesting(std::optional<qint64> milliseconds);

// Tells the desktop's notification service (org.freedesktop.Notifications on the session bus) summary and
// body, on a thread aside. Without a session bus or such a service nothing is shown, and nothing but a log
// line says so. context: what the sending belongs to (its end is dropped when context is gone).
void SendDesktopNotice(QObject* context, const QString& summary, const QString& body);
