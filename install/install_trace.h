#pragma once

#include <QLoggingCategory>

// Trace lines of the installer and the extraction. Off unless switched on, for example with
// QT_LOGGING_RULES="zelka.install.debug=true".
Q_DECLARE_LOGGING_CATEGORY(lcInstallTrace)
