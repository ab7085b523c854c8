#include "core/globals.h"

QString g_7zExePath;
QString g_7zDllPath;
QString g_uiLang;
