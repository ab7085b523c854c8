#pragma once

#include <QString>

// Extracts the 7z archive at archivePath into outputFolder through the 7-Zip format library at g_7zDllPath,
// loaded for this call only. True only when the archive opened, every item was extracted whole and every
// item could be written; an item whose path would land outside the output folder is refused and nothing is
// written for it. Whatever went wrong is written to *diagnostics (when given) and to the install trace.
bool Extract7zWithLibrary(const QString& archivePath, const QString& outputFolder,
                          QString* diagnostics = nullptr);

// Extracts the archive by running the 7-Zip console tool at g_7zExePath ("x", the archive, "-o" with a
// scratch folder beside the archive, "-y") and waiting for it, then, when it succeeded, copies the plain
// files and folders it made into the output folder: the symbolic links the tool makes stay behind. The output
// folder must exist; a missing one is not made. The tool is held still while the calling thread's task is
// paused, and ended on a stop. False only when a stop was asked for; the tool's exit status goes to
// *exitStatus (when given): 0 is success, -1 means it could not run at all, was ended, or its files did not
// all reach the output folder.
bool Extract7zWithTool(const QString& archivePath, const QString& outputFolder, int* exitStatus = nullptr);
