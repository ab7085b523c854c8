#pragma once

#include "engine/task_link.h"

#include <QString>

class QWidget;

// The messages that the main window and its pages send each other; every message is synchronous: the sender
// waits until the receiver has handled it. The numbers are the program's own
// message numbers, so that a trace reads the same everywhere. The messages that tasks send (MM_BUSY,
// MM_IDLE and the page messages of the tasks) are defined with the task link.
enum WindowMessage : int {
    MM_LOGGED_IN = 1236,    // text: the user name of the login that just succeeded
    MM_SHOW_LOGIN = 1237,   // back to the login page (after a password change)
    PM_LOGIN_OK = 1281,     // to the account container: the login page's login succeeded
    PM_LOGIN_FAILED = 1283, // to the account container: the login failed
};

// A window or page that takes messages.
class CMessageTarget {
public:
    virtual void HandleMessage(int message, const QString& text) = 0;

protected:
    ~CMessageTarget() = default;
};

// Delivers message to window and returns once it has been handled; on the window's own thread (the workers'
// reports reach the pages' thread through their page workers first). A window that takes no messages
// ignores it.
void SendWindowMessage(QWidget* window, int message, const QString& text = QString());
