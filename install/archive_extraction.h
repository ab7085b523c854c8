#pragma once

#include <QString>

// Extracts the 7z archive at archivePath into outputFolder through the 7-Zip format library at g_7zDllPath,
// loaded for this call only. True only when the archive opened, every item was extracted whole and every
// item could be written; an item whose path would land outside the output folder is refused and nothing is
// written for it. Whatever went wrong is written to *diagnostics (when given) and to the install trace.
bool Extract7zWithLibrary(const QString& archivePath, const QString& outputFolder,
                          QString* diagnostics = nullptr);

// Extracts the archive by running the 7-Zip console tool at g_7zExePath ("x", the archive, "-o" with the
// folder, "-y") and waiting for it. False only when the stop flag is set once the tool has ended; the
// tool's exit status goes to *exitStatus (when given): 0 is success, -1 means it could not run at all.
bool Extract7zWithTool(const QString& archivePath, const QString& outputFolder, int* exitStatus = nullptr);
