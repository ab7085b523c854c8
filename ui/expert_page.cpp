#include "ui/expert_page.h"

#include "core/globals.h"
#include "ui/messages.h"

CLumoPagexpress::CLumoPagexpress(QWidget* parent) : CPage(800, 304, parent) {}

void CLumoPagexpress::StopTask() {
    g_stopRequested = 1;
    SendWindowMessage(window(), MM_IDLE);
}
