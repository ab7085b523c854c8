#pragma once

#include "install/install_result.h"

#include <QString>

#include <cstdint>

// What an extraction came to: the verdict, with what the library or the console tool told on the way.
struct [[nodiscard]] CExtraction {
    CInstallResult result; // success: every item arrived whole in the output folder
    int toolStatus = 0;  // the console tool's exit status; -1 when it could not run, was ended by a stop, or
                         // its files did not all reach the output folder (0 for the library)
    QString diagnostics; // what went wrong, in the words of the library's callbacks (also in the trace)
};

// How the format library decodes an archive: on how many threads at most, and within how much memory (0: no
// bound of ours). The library decodes blocks side by side only as far as that memory holds.
struct CDecoding {
    int threads = 1;
    uint64_t memoryLimit = 0;
};

// Extracts the 7z archive at archivePath into outputFolder through the 7-Zip format library at g_7zDllPath,
// loaded for this call only, decoding as decoding says (on one thread unless told otherwise). Succeeded only
// when the archive opened, every item was extracted whole and every item could be written; an item whose path
// would land outside the output folder is refused and nothing is written for it. Otherwise the cause is the
// first that ended it: a damaged item is named, later items of its block that failed with it are not.
CExtraction Extract7zWithLibrary(const QString& archivePath, const QString& outputFolder,
                                 const CDecoding& decoding = {});

// Extracts the archive by running the 7-Zip console tool at g_7zExePath ("x", the archive, "-o" with a
// scratch folder beside the archive, "-y") and waiting for it, then, when it succeeded, copies the plain
// files and folders it made into the output folder: the symbolic links the tool makes stay behind. The output
// folder must exist; a missing one is not made. The tool is held still while the calling thread's task is
// paused, and ended on a stop. Succeeded only when the tool ended with 0 and every file arrived. The tool
// tells nothing but its exit status, so a failure of its own is ToolFailed whatever its cause; a missing
// output folder, a scratch folder that cannot be made or a copy out of it that fails is DiskRefused.
CExtraction Extract7zWithTool(const QString& archivePath, const QString& outputFolder);

// What decoding one package takes beside its dictionaries: the library's input buffers and state, and the
// extraction's own.
inline constexpr qint64 kDecodeOverheadBytes = 4 * 1024 * 1024;

// The memory the 7z archive at archivePath takes to extract on one thread (Extract7zWithLibrary), told from
// its headers before it starts: the largest dictionary (or model memory) of its blocks'
// coders, none larger than what its block unpacks to, plus kDecodeOverheadBytes. -1 when the archive does not
// open or names a coder whose memory cannot be told.
qint64 DecodeMemoryOf7z(const QString& archivePath);
