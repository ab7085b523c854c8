#pragma once

#include "install/install_result.h"

#include <QString>

#include <cstdint>

// A digest of bytes as they pass (XXH3, 64 bits), to tell whether what a card gives back is what was written
// to it. Fast enough to keep pace with any copy (several GB a second, where BLAKE2b managed 150 MB here); it
// catches lost, changed and misplaced writes, not a collision that someone crafted, which a card does not.
class CFileDigest {
public:
    CFileDigest();
    ~CFileDigest();
    CFileDigest(const CFileDigest&) = delete;
    CFileDigest& operator=(const CFileDigest&) = delete;

    void Add(const char* data, qint64 size);
    uint64_t Value() const;
    // How many bytes went in.
    qint64 Size() const { return m_size; }

private:
    struct State;
    State* m_state;
    qint64 m_size = 0;
};

// What reading a file back from its medium came to: success when the whole file was read; else Stopped,
// the reading's failure (NotReadBack from the medium, PathFailed for a plain read) or, from the medium only,
// Unreachable: it could not be reached past the computer's memory, and nothing was read. The item is the
// file's path.
struct CReadBack {
    CInstallResult result;
    uint64_t digest = 0;
    qint64 size = 0;
};

// Reads the file at path back from the medium, not from the page cache, and digests it. The file's data must
// have been flushed to the medium before (FlushVolumeOf). The file's cached pages are dropped (once) and the
// file is read in large sequential reads only when none of them stayed in memory; where some stayed (another
// program maps them: an indexer, a file manager's preview) the reads go to the medium themselves (O_DIRECT)
// where the file system takes that. Elsewhere such a file is unreachable, which tells that it could not be
// checked, not that it differs. Waits while the calling thread's task is paused and gives up when a stop is
// asked for.
CReadBack ReadBackFromMedium(const QString& path);

// Reads the file at path as any read does (the page cache may answer) and digests it, with the same pause and
// stop rules.
CReadBack ReadFileDigest(const QString& path);
