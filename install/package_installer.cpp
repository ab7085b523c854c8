#include "install/package_installer.h"

#include "core/globals.h"
#include "core/program_folder.h"
#include "core/safe_path.h"
#include "install/archive_extraction.h"
#include "install/file_operations.h"
#include "install/install_trace.h"
#include "platform/system_error.h"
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

// A file of the installation that could not be made or written: the disk's fault (no room, say), or the
// member's own (its name unfit for the disk).
CInstallResult WriteFailure(int error, const QByteArray& member) {
    if (IsDiskRefusal(error))
        return InstallFailure(InstallCause::DiskRefused, QString(), error);
    return {InstallCause::ItemNotWritten, QFile::decodeName(member), error, SystemErrorText(error)};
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

    // Copies size bytes from offset into the output file of the member through a bounded buffer; waits
    // while the task is paused and gives up on a stop.
    CInstallResult CopyRange(qint64 offset, qint64 size, int output, const QByteArray& member) const {
        std::vector<char> buffer(size_t(std::min(size, kMemberBufferSize)));
        CTaskControl& control = TaskControlOfThisThread();
        while (size > 0) {
            if (!control.Proceed())
                return InstallFailure(InstallCause::Stopped);
            const qint64 step = std::min(size, kMemberBufferSize);
            if (!ReadAt(m_descriptor, buffer.data(), step, offset))
                return InstallFailure(InstallCause::Unreadable);
            if (!WriteAll(output, buffer.data(), step))
                return WriteFailure(errno, member);
            offset += step;
            size -= step;
        }
        return {};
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

// Writes the member's bytes into output, a file just opened for it (-1 when it could not be, errno set), and
// closes it.
CInstallResult WriteMember(const CPackageFile& package, const MemberEntry& entry, qint64 offset, int output) {
    if (output < 0)
        return WriteFailure(errno, entry.name);
    CInstallResult written = package.CopyRange(offset, entry.size, output, entry.name);
    if (close(output) != 0 && written.Succeeded())
        written = WriteFailure(errno, entry.name);
    return written;
}

// A ".7z" member goes through a temporary file beside the package (in the folder of the run that fetched it)
// to the console tool.
CInstallResult InstallArchiveMember(const CPackageFile& package, const MemberEntry& entry, qint64 offset,
                                    const QString& destinationFolder) {
    const QString temporaryPath = MakeUniqueTempFile(package.Folder(), QStringLiteral("insub"));
    if (temporaryPath.isEmpty())
        return WriteFailure(errno, entry.name);
    qCDebug(lcInstallTrace).noquote() << "Install7Z: fileName:" << temporaryPath;
    CInstallResult installed = WriteMember(package, entry, offset, OpenFileForWriting(temporaryPath));
    if (installed.Succeeded()) {
        installed = Extract7zWithTool(temporaryPath, destinationFolder).result;
        // The tool can tell no more than its exit status: the member it failed on says which part it was.
        if (installed.cause == InstallCause::ToolFailed)
            installed.item = QFile::decodeName(entry.name);
    }
    RemoveFile(temporaryPath);
    return installed;
}

// Any other member is written under its name, replacing an existing file; the folders its name holds are
// made below the destination folder. A name that would lead out of the destination folder is skipped.
CInstallResult InstallPlainMember(const CPackageFile& package, const MemberEntry& entry, qint64 offset,
                                  const QString& destinationFolder) {
    const QString path = JoinSafely(destinationFolder, QFile::decodeName(entry.name));
    if (path.isEmpty()) {
        qCDebug(lcInstallTrace).noquote() << "unsafe member name skipped:" << QFile::decodeName(entry.name);
        return {};
    }
    qCDebug(lcInstallTrace).noquote() << "saveFile:" << path;
    // A folder that cannot be made shows, with the system's words for why, when the file in it is opened.
    CreateFolderBelow(destinationFolder, QFileInfo(path).absolutePath());
    const CInstallResult installed = WriteMember(package, entry, offset, ReplaceFileForWriting(path));
    if (!installed.Succeeded())
        RemoveFile(path);
    return installed;
}

CInstallResult InstallMultiFilePackage(const CPackageFile& package, const QString& destinationFolder) {
    Directory directory;
    if (!FindDirectory(package, directory))
        return InstallFailure(InstallCause::Unreadable);
    qint64 offset = 0;
    for (qint64 index = 0; index < directory.entryCount; ++index) {
        MemberEntry entry;
        if (!ReadEntry(package, directory.start + index * kEntryLength, entry))
            return InstallFailure(InstallCause::Unreadable);
        if (TaskControlOfThisThread().StopRequested())
            return InstallFailure(InstallCause::Stopped);
        // "upbase.exe" is skipped: it is no part of what goes onto the card.
        if (entry.name != "upbase.exe") {
            CInstallResult installed = entry.name.contains(".7z")
                                           ? InstallArchiveMember(package, entry, offset, destinationFolder)
                                           : InstallPlainMember(package, entry, offset, destinationFolder);
            if (!installed.Succeeded())
                return installed;
        }
        // Skipped members take their room in the data as well.
        offset += entry.size;
    }
    return {};
}

} // namespace

CInstallResult Install7Z(const QString& destinationFolder, const QString& packageFile,
                         const CDecoding& decoding) {
    qCDebug(lcInstallTrace).noquote() << "Install7Z begin fileName:" << packageFile;
    CPackageFile package;
    if (!package.Open(packageFile))
        return InstallFailure(InstallCause::Unreadable);
    char signature[2] = {};
    if (ReadAt(package.Descriptor(), signature, 2, 0) && signature[0] == '7' && signature[1] == 'z') {
        package.Close();
        return Extract7zWithLibrary(packageFile, destinationFolder, decoding).result;
    }
    return InstallMultiFilePackage(package, destinationFolder);
}

qint64 PackageDecodeMemory(const QString& packageFile) {
    CPackageFile package;
    if (!package.Open(packageFile))
        return -1;
    char signature[2] = {};
    const bool sevenZip =
        ReadAt(package.Descriptor(), signature, 2, 0) && signature[0] == '7' && signature[1] == 'z';
    package.Close();
    return sevenZip ? DecodeMemoryOf7z(packageFile) : -1;
}
