/*
 * Defines the trace category; the QtInfoMsg threshold keeps debug lines off.
 */
#include "install/install_trace.h"

Q_LOGGING_CATEGORY(lcInstallTrace, "zelka.install", QtInfoMsg)
