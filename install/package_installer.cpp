#include "install/package_installer.h"

#include "core/globals.h"
#include "core/program_folder.h"
#include "core/safe_path.h"
#include "install/archive_extraction.h"
#include "install/file_operations.h"
#include "install/install_trace.h"
#include "platform/task_control.h"
#include "platform/temp_folder.h"

#include <QFile>
#include <QFileInfo>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The multi-file package layout. The whole file must be shorter than 2 GiB.
constexpr qint64 kTrailerLength = 40;
constexpr qint64 kDirectoryLengthField = 8;
constexpr qint64 kEntryLength = 32;
constexpr qint64 kSizeFieldLength = 9;
constexpr qint64 kNameFieldLength = 23;
constexpr qint64 kMinimumPackageLength = kEntryLength + kTrailerLength;

// Members are copied through this much memory, whatever their size.
constexpr qint64 kMemberBufferSize = 1024 * 1024;

struct MemberEntry {
    qint64 size = 0;
    QByteArray name;
};

// Leading white space, an optional sign, then digits up to the first non-digit or the end of the field.
qint64 ReadLenientDecimal(const char* field, qint64 length) {
    qint64 position = 0;
    while (position < length && std::isspace(static_cast<unsigned char>(field[position])))
        ++position;
    bool negative = false;
    if (position < length && (field[position] == '+' || field[position] == '-'))
        negative = field[position++] == '-';
    qint64 value = 0;
    while (position < length && field[position] >= '0' && field[position] <= '9')
        value = value * 10 + (field[position++] - '0');
    return negative ? -value : value;
}

// The name field: leading white space skipped, ending at the first zero byte or after the field.
QByteArray ReadNameField(const char* field) {
    qint64 start = 0;
    while (start < kNameFieldLength && std::isspace(static_cast<unsigned char>(field[start])))
        ++start;
    qint64 end = start;
    while (end < kNameFieldLength && field[end] != '\0')
        ++end;
    return QByteArray(field + start, end - start);
}

bool ReadAt(int descriptor, char* data, qint64 size, qint64 offset) {
    while (size > 0) {
        const ssize_t count = pread(descriptor, data, size_t(size), off_t(offset));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        data += count;
        size -= count;
        offset += count;
    }
    return true;
}

// Keeps the first write error of an installation, the one that ended it, when the disk was to blame.
void NoteError(int* writeError, int error) {
    if (*writeError == 0 && IsDiskRefusal(error))
        *writeError = error;
}

// The opened package file.
class CPackageFile {
public:
    CPackageFile() = default;
    CPackageFile(const CPackageFile&) = delete;
    CPackageFile& operator=(const CPackageFile&) = delete;
    ~CPackageFile() {
        if (m_descriptor >= 0)
            close(m_descriptor);
    }

    bool Open(const QString& path) {
        m_folder = QFileInfo(path).absolutePath();
        m_descriptor = open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        struct stat info {};
        if (m_descriptor < 0 || fstat(m_descriptor, &info) != 0)
            return false;
        m_length = info.st_size;
        return true;
    }
    void Close() {
        close(m_descriptor);
        m_descriptor = -1;
    }
    int Descriptor() const { return m_descriptor; }
    qint64 Length() const { return m_length; }
    // The folder the package file lies in.
    QString Folder() const { return m_folder; }

    // Copies size bytes from offset into the output file through a bounded buffer; waits while the task is
    // paused and gives up on a stop. A write that fails leaves its error number in *writeError.
    bool CopyRange(qint64 offset, qint64 size, int output, int* writeError) const {
        std::vector<char> buffer(size_t(std::min(size, kMemberBufferSize)));
        CTaskControl& control = TaskControlOfThisThread();
        while (size > 0) {
            if (!control.Proceed())
                return false;
            const qint64 step = std::min(size, kMemberBufferSize);
            if (!ReadAt(m_descriptor, buffer.data(), step, offset))
                return false;
            if (!WriteAll(output, buffer.data(), step)) {
                NoteError(writeError, errno);
                return false;
            }
            offset += step;
            size -= step;
        }
        return true;
    }

private:
    int m_descriptor = -1;
    qint64 m_length = 0;
    QString m_folder;
};

struct Directory {
    qint64 start = 0;
    qint64 entryCount = 0;
};

bool ReadEntry(const CPackageFile& package, qint64 offset, MemberEntry& entry) {
    char field[kEntryLength];
    if (!ReadAt(package.Descriptor(), field, kEntryLength, offset))
        return false;
    entry.size = ReadLenientDecimal(field, kSizeFieldLength);
    entry.name = ReadNameField(field + kSizeFieldLength);
    return true;
}

// Finds the multi-file package's directory and checks it whole before anything is written: every member
// must lie within the member data in front of the directory. Entries are read one at a time, so a long
// directory costs no memory.
bool FindDirectory(const CPackageFile& package, Directory& directory) {
    const qint64 length = package.Length();
    if (length < kMinimumPackageLength || length > INT_MAX)
        return false;
    char lengthField[kDirectoryLengthField];
    if (!ReadAt(package.Descriptor(), lengthField, kDirectoryLengthField, length - kTrailerLength))
        return false;
    const qint64 directoryLength = ReadLenientDecimal(lengthField, kDirectoryLengthField);
    if (directoryLength < kEntryLength || directoryLength % kEntryLength != 0 ||
        directoryLength > length - kTrailerLength)
        return false;
    directory.start = length - kTrailerLength - directoryLength;
    directory.entryCount = directoryLength / kEntryLength;
    qint64 memberEnd = 0;
    for (qint64 index = 0; index < directory.entryCount; ++index) {
        MemberEntry entry;
        if (!ReadEntry(package, directory.start + index * kEntryLength, entry))
            return false;
        memberEnd += entry.size;
        if (entry.size < 0 || memberEnd > directory.start)
            return false;
    }
    return true;
}

// A ".7z" member goes through a temporary file beside the package (in the folder of the run that fetched it)
// to the console tool.
bool InstallArchiveMember(const CPackageFile& package, qint64 offset, qint64 size,
                          const QString& destinationFolder, int* writeError) {
    const QString temporaryPath = MakeUniqueTempFile(package.Folder(), QStringLiteral("insub"));
    if (temporaryPath.isEmpty())
        return false;
    qCDebug(lcInstallTrace).noquote() << "Install7Z: fileName:" << temporaryPath;
    const int output = OpenFileForWriting(temporaryPath);
    if (output < 0)
        NoteError(writeError, errno);
    bool written = output >= 0 && package.CopyRange(offset, size, output, writeError);
    if (output >= 0 && close(output) != 0) {
        NoteError(writeError, errno);
        written = false;
    }
    const bool extracted = written && Extract7zWithTool(temporaryPath, destinationFolder).extracted;
    RemoveFile(temporaryPath);
    return extracted;
}

// Any other member is written under its name, replacing an existing file; the folders its name holds are
// made below the destination folder. A name that would lead out of the destination folder is skipped.
bool InstallPlainMember(const CPackageFile& package, const MemberEntry& entry, qint64 offset,
                        const QString& destinationFolder, int* writeError) {
    const QString path = JoinSafely(destinationFolder, QFile::decodeName(entry.name));
    if (path.isEmpty()) {
        qCDebug(lcInstallTrace).noquote() << "unsafe member name skipped:" << QFile::decodeName(entry.name);
        return true;
    }
    qCDebug(lcInstallTrace).noquote() << "saveFile:" << path;
    // A folder that cannot be made shows, with the system's words for why, when the file in it is opened.
    CreateFolderBelow(destinationFolder, QFileInfo(path).absolutePath());
    const int output = ReplaceFileForWriting(path);
    if (output < 0) {
        NoteError(writeError, errno);
        return false;
    }
    bool written = package.CopyRange(offset, entry.size, output, writeError);
    if (close(output) != 0) {
        NoteError(writeError, errno);
        written = false;
    }
    if (!written)
        RemoveFile(path);
    return written;
}

bool InstallMultiFilePackage(const CPackageFile& package, const QString& destinationFolder, int* writeError) {
    Directory directory;
    if (!FindDirectory(package, directory))
        return false;
    qint64 offset = 0;
    for (qint64 index = 0; index < directory.entryCount; ++index) {
        MemberEntry entry;
        if (!ReadEntry(package, directory.start + index * kEntryLength, entry))
            return false;
        if (TaskControlOfThisThread().StopRequested())
            return false;
        // "upbase.exe" is skipped: it is no part of what goes onto the card.
        if (entry.name != "upbase.exe") {
            const bool installed =
                entry.name.contains(".7z")
                    ? InstallArchiveMember(package, offset, entry.size, destinationFolder, writeError)
                    : InstallPlainMember(package, entry, offset, destinationFolder, writeError);
            if (!installed)
                return false;
        }
        // Skipped members take their room in the data as well.
        offset += entry.size;
    }
    return true;
}

} // namespace

bool Install7Z(const QString& destinationFolder, const QString& packageFile, QString* writeError) {
    qCDebug(lcInstallTrace).noquote() << "Install7Z begin fileName:" << packageFile;
    CPackageFile package;
    if (!package.Open(packageFile))
        return false;
    char signature[2] = {};
    if (ReadAt(package.Descriptor(), signature, 2, 0) && signature[0] == '7' && signature[1] == 'z') {
        package.Close();
        const CExtraction extraction = Extract7zWithLibrary(packageFile, destinationFolder);
        if (writeError && !extraction.extracted)
            *writeError = extraction.writeError;
        return extraction.extracted;
    }
    int error = 0;
    const bool installed = InstallMultiFilePackage(package, destinationFolder, &error);
    if (writeError && !installed && error != 0)
        *writeError = QString::fromLocal8Bit(std::strerror(error));
    return installed;
}
