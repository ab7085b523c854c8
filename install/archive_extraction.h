#pragma once

#include <QString>

// What an extraction came to, with what went wrong on the way.
struct CExtraction {
    bool extracted = false; // every item arrived whole in the output folder
    int toolStatus = 0;  // the console tool's exit status; -1 when it could not run, was ended by a stop, or
                         // its files did not all reach the output folder (0 for the library)
    QString diagnostics; // what went wrong, in the words of the library's callbacks (also in the trace)
    QString writeError;  // the system's words when an item could not be written in the output folder (the
                         // library only): the disk's fault, not the archive's
};

// Extracts the 7z archive at archivePath into outputFolder through the 7-Zip format library at g_7zDllPath,
// loaded for this call only. Extracted only when the archive opened, every item was extracted whole and every
// item could be written; an item whose path would land outside the output folder is refused and nothing is
// written for it.
CExtraction Extract7zWithLibrary(const QString& archivePath, const QString& outputFolder);

// Extracts the archive by running the 7-Zip console tool at g_7zExePath ("x", the archive, "-o" with a
// scratch folder beside the archive, "-y") and waiting for it, then, when it succeeded, copies the plain
// files and folders it made into the output folder: the symbolic links the tool makes stay behind. The output
// folder must exist; a missing one is not made. The tool is held still while the calling thread's task is
// paused, and ended on a stop. Extracted only when the tool ended with 0 and every file arrived.
CExtraction Extract7zWithTool(const QString& archivePath, const QString& outputFolder);
