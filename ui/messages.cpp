/*
 * Finds the receiver by a cross-cast from QWidget to CMessageTarget, which also lets a null window
 * pass without effect.
 */
#include "ui/messages.h"

#include <QWidget>

void SendWindowMessage(QWidget* window, int message, const QString& text) {
    if (auto* target = dynamic_cast<CMessageTarget*>(window))
        target->HandleMessage(message, text);
}
