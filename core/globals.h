#pragma once

#include "core/language.h"
#include "platform/task_control.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <atomic>
#include <cstdint>

extern QString g_7zExePath; // the 7-Zip console tool, found at start-up; empty when absent
extern QString g_7zDllPath; // the 7-Zip format library, found at start-up; empty when absent
extern QString g_uiLang;    // code of the UI string file actually loaded
// g_stopRequested, the process-wide quit, lives with the task control (platform/task_control.h).
