#include "ui/messages.h"

#include <QMetaObject>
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
    QMetaObject::invokeMethod(
        window, [target, message, text] { target->HandleMessage(message, text); },
        Qt::BlockingQueuedConnection);
}
