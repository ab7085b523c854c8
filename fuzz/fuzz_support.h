#pragma once

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <string>

// What every fuzz target shares: a sandbox folder of its own, silence from Qt's message output (a target
// runs millions of inputs), and a check that nothing was written where it must not be.

// Makes the sandbox below $TMPDIR, points TMPDIR, XDG_RUNTIME_DIR and XDG_CONFIG_HOME into it, and clears
// the paths of the 7-Zip tool and library so that no input ever starts a program. Call once from
// LLVMFuzzerInitialize.
void PrepareFuzzEnvironment();

// The sandbox (no trailing '/').
QString FuzzSandbox();

// A folder three levels below the sandbox, made empty: a name that climbs out of it by up to three levels
// still lands inside the sandbox, where CheckOnlyInside sees it.
QString FreshTargetFolder(const QString& name);

// Writes bytes to path; aborts when it cannot, since the target would test nothing.
void WriteFuzzFile(const QString& path, const uint8_t* data, size_t size);

// Aborts, naming the entry, when the sandbox holds anything besides the given folders (and the folders
// leading to them) and the sandbox's own environment folders, or when a symbolic link, a set-user or
// set-group bit or a sticky bit appears below one of the given folders.
void CheckOnlyInside(const QStringList& allowedFolders);

// Aborts, naming the file, when the private temporary folder holds a file: every temporary file must go when
// the call that made it ends.
void CheckNoTemporaryFileLeft();

// Reads the parts of a structured input from its front. A part beyond the end reads as zero or empty, so
// every input means something.
class CFuzzInput {
public:
    CFuzzInput(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    bool AtEnd() const { return m_position >= m_size; }
    uint8_t Byte();
    bool Flag() { return (Byte() & 1) != 0; }
    uint32_t Number32();
    // A number from first to last (at most 256 apart).
    int InRange(int first, int last) { return first + Byte() % (last - first + 1); }
    // A length byte (taken modulo maxLength + 1), then that many bytes.
    std::string Text(size_t maxLength);

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_position = 0;
};

// Aborts with the message: libFuzzer records the input as a crash.
[[noreturn]] void FuzzFailure(const QString& message);
