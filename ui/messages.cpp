#include "ui/messages.h"

#include "ui/blocking_call.h"

#include <QThread>
#include <QWidget>

void SendWindowMessage(QWidget* window, int message, const QString& text) {
    auto* target = dynamic_cast<CMessageTarget*>(window);
    if (!target)
        return;
    if (QThread::currentThread() == window->thread()) {
        target->HandleMessage(message, text);
        return;
    }
    RunBlockingOnThreadOf(window, [target, message, text] { target->HandleMessage(message, text); });
}
