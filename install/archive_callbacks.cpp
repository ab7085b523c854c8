#include "install/archive_callbacks.h"

#include "core/program_folder.h"
#include "core/safe_path.h"
#include "install/file_operations.h"
#include "install/file_streams.h"
#include "platform/task_control.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

using namespace SevenZipAbi;

namespace {

constexpr uint32_t kReadOnlyAttribute = 0x1;
constexpr uint32_t kUnixExtensionAttribute = 0x8000;

// Seconds between 1601-01-01 and 1970-01-01, in the 100 ns ticks of a stored file time.
constexpr uint64_t kUnixEpochTicks = 116444736000000000ULL;
constexpr uint64_t kTicksPerSecond = 10000000ULL;

timespec TimeFromFileTime(const FILETIME& fileTime) {
    // The stored count is unsigned and may lie anywhere in its range, so the distance from the Unix epoch is
    // taken without a signed overflow: before the epoch, the seconds round down and the rest stays positive.
    const uint64_t ticks = (uint64_t(fileTime.high) << 32) | fileTime.low;
    int64_t seconds = 0;
    int64_t rest = 0;
    if (ticks >= kUnixEpochTicks) {
        const uint64_t after = ticks - kUnixEpochTicks;
        seconds = int64_t(after / kTicksPerSecond);
        rest = int64_t(after % kTicksPerSecond);
    } else {
        const uint64_t before = kUnixEpochTicks - ticks;
        seconds = -int64_t(before / kTicksPerSecond);
        rest = -int64_t(before % kTicksPerSecond);
        if (rest < 0) {
            seconds -= 1;
            rest += int64_t(kTicksPerSecond);
        }
    }
    timespec result{};
    result.tv_sec = time_t(seconds);
    result.tv_nsec = long(rest * 100);
    return result;
}

// Item paths come as UTF-16 code units held in 4-byte characters (a character outside the basic plane is a
// surrogate pair); a unit above 0xFFFF is taken as a whole code point.
QString DecodeLibraryString(const wchar_t* text) {
    QString result;
    for (const wchar_t* unit = text; *unit != 0; ++unit) {
        const uint32_t value = uint32_t(*unit);
        if (value > 0xFFFF)
            result += QString::fromUcs4(reinterpret_cast<const char32_t*>(&value), 1);
        else
            result += QChar(char16_t(value));
    }
    return result;
}

bool IsSymbolicLinkItem(uint32_t attributes) {
    return (attributes & kUnixExtensionAttribute) && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

// The permission bits the stored attributes ask for, starting from the bits the new file has: the mode of an
// archive made on a Unix system (never its set-user, set-group or sticky bits), or else the read-only
// attribute, which takes away every write bit.
mode_t PermissionsFromAttributes(uint32_t attributes, mode_t current) {
    if (attributes & kUnixExtensionAttribute)
        return mode_t((attributes >> 16) & 0777);
    if (attributes & kReadOnlyAttribute)
        return current & mode_t(~0222) & 0777;
    return current & 0777;
}

QString ResultText(int32_t result) {
    switch (result) {
    case kResultUnsupportedMethod:
        return QStringLiteral("Error : Unsupported Method");
    case kResultDataError:
        return QStringLiteral("Error : Data Error");
    case kResultCrcError:
        return QStringLiteral("Error : CRC Failed");
    case kResultUnavailable:
        return QStringLiteral("Error : Unavailable data");
    case kResultUnexpectedEnd:
        return QStringLiteral("Error : Unexpected end of data");
    case kResultDataAfterEnd:
        return QStringLiteral("Error : There are some data after the end of the payload data");
    case kResultIsNotArchive:
        return QStringLiteral("Error : Is not archive");
    case kResultHeadersError:
        return QStringLiteral("Error : Headers Error");
    default:
        return QStringLiteral("Error #%1").arg(result);
    }
}

// Clears a property value, freeing a string the library allocated for it.
class CPropertyValue {
public:
    explicit CPropertyValue(FreeLibraryStringFunction freeString) : m_freeString(freeString) {}
    CPropertyValue(const CPropertyValue&) = delete;
    CPropertyValue& operator=(const CPropertyValue&) = delete;
    ~CPropertyValue() {
        if (value.vt == VT_BSTR && value.bstrVal && m_freeString)
            m_freeString(value.bstrVal);
    }
    PROPVARIANT value;

private:
    FreeLibraryStringFunction m_freeString;
};

HRESULT AnswerPasswordRequest(QString* diagnostics, BSTR* password, std::atomic<bool>& asked) {
    asked = true;
    if (password)
        *password = nullptr;
    if (diagnostics)
        *diagnostics += QStringLiteral("Error: \nPassword is not defined\n");
    return E_ABORT;
}

} // namespace

HRESULT CArchiveOpenCallback::QueryInterface(const GUID& iid, void** object) {
    if (SameGuid(iid, IID_IUnknown) || SameGuid(iid, IID_IArchiveOpenCallback)) {
        *object = static_cast<IArchiveOpenCallback*>(this);
    } else if (SameGuid(iid, IID_ICryptoGetTextPassword)) {
        *object = static_cast<ICryptoGetTextPassword*>(this);
    } else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG CArchiveOpenCallback::Release() {
    const ULONG left = m_references.Decrement();
    if (left == 0)
        delete this;
    return left;
}

HRESULT CArchiveOpenCallback::CryptoGetTextPassword(BSTR* password) {
    return AnswerPasswordRequest(m_diagnostics, password, m_passwordAsked);
}

CArchiveExtractCallback::CArchiveExtractCallback(IInArchive* archive, const QString& outputFolder,
                                                 FreeLibraryStringFunction freeString, QString* diagnostics)
    : m_archive(archive), m_control(TaskControlOfThisThread()), m_freeString(freeString),
      m_diagnostics(diagnostics) {
    m_outputFolder = QDir(outputFolder).absolutePath();
    if (!m_outputFolder.endsWith(QLatin1Char('/')))
        m_outputFolder += QLatin1Char('/');
}

CArchiveExtractCallback::~CArchiveExtractCallback() {
    DiscardOutputFile();
}

HRESULT CArchiveExtractCallback::QueryInterface(const GUID& iid, void** object) {
    if (SameGuid(iid, IID_IUnknown) || SameGuid(iid, IID_IProgress) ||
        SameGuid(iid, IID_IArchiveExtractCallback)) {
        *object = static_cast<IArchiveExtractCallback*>(this);
    } else if (SameGuid(iid, IID_ICryptoGetTextPassword)) {
        *object = static_cast<ICryptoGetTextPassword*>(this);
    } else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG CArchiveExtractCallback::Release() {
    const ULONG left = m_references.Decrement();
    if (left == 0)
        delete this;
    return left;
}

void CArchiveExtractCallback::Diagnose(const QString& text) {
    if (m_diagnostics)
        *m_diagnostics += text;
}

void CArchiveExtractCallback::DiagnoseFileError(const char* text, const QString& path) {
    Diagnose(QStringLiteral("Error: \n") + QLatin1String(text) + QLatin1Char('\n') + path +
             QLatin1Char('\n'));
}

HRESULT CArchiveExtractCallback::ReadItemPath(uint32_t index) {
    CPropertyValue path(m_freeString);
    const HRESULT result = m_archive->GetProperty(index, kpidPath, &path.value);
    if (result != S_OK)
        return result;
    if (path.value.vt == VT_BSTR)
        m_itemPath = path.value.bstrVal ? DecodeLibraryString(path.value.bstrVal) : QString();
    else if (path.value.vt != VT_EMPTY)
        return E_FAIL;
    if (m_itemPath.isEmpty())
        m_itemPath = QStringLiteral("[Content]");
    return S_OK;
}

HRESULT CArchiveExtractCallback::ReadItemProperties(uint32_t index) {
    {
        CPropertyValue attributes(m_freeString);
        const HRESULT result = m_archive->GetProperty(index, kpidAttrib, &attributes.value);
        if (result != S_OK)
            return result;
        if (attributes.value.vt == VT_UI4) {
            m_attributesDefined = true;
            m_attributes = attributes.value.ulVal;
        } else if (attributes.value.vt != VT_EMPTY) {
            return E_FAIL;
        }
    }
    {
        CPropertyValue isFolder(m_freeString);
        const HRESULT result = m_archive->GetProperty(index, kpidIsDir, &isFolder.value);
        if (result != S_OK)
            return result;
        if (isFolder.value.vt == VT_BOOL)
            m_isFolder = isFolder.value.boolVal != 0;
        else if (isFolder.value.vt != VT_EMPTY)
            return E_FAIL;
    }
    {
        CPropertyValue lastWrite(m_freeString);
        const HRESULT result = m_archive->GetProperty(index, kpidMTime, &lastWrite.value);
        if (result != S_OK)
            return result;
        if (lastWrite.value.vt == VT_FILETIME) {
            m_timeDefined = true;
            m_lastWrite = TimeFromFileTime(lastWrite.value.filetime);
        } else if (lastWrite.value.vt != VT_EMPTY) {
            return E_FAIL;
        }
    }
    // The size is of no use here: the stream ends where the item ends.
    CPropertyValue size(m_freeString);
    return m_archive->GetProperty(index, kpidSize, &size.value);
}

HRESULT CArchiveExtractCallback::SetCompleted(const uint64_t*) {
    return m_control.Proceed() ? S_OK : E_ABORT;
}

HRESULT CArchiveExtractCallback::GetStream(uint32_t index, ISequentialOutStream** stream, int32_t askMode) {
    *stream = nullptr;
    DiscardOutputFile();
    if (!m_control.Proceed())
        return E_ABORT;
    m_itemPath.clear();
    m_diskPath.clear();
    m_isFolder = m_attributesDefined = m_timeDefined = m_extractMode = false;
    m_attributes = 0;

    HRESULT result = ReadItemPath(index);
    if (result != S_OK)
        return result;
    if (askMode != kAskExtract)
        return S_OK;

    // An item must land inside the output folder: an absolute path or a ".." component gets no stream, and
    // nothing is written for it.
    m_diskPath = JoinSafely(m_outputFolder, m_itemPath);
    if (m_diskPath.isEmpty()) {
        Diagnose(QStringLiteral("Error: \nUnsafe item path refused\n") + m_itemPath + QLatin1Char('\n'));
        return S_OK;
    }

    result = ReadItemProperties(index);
    if (result != S_OK)
        return result;

    if (m_isFolder) {
        if (CreateFolderBelow(m_outputFolder, m_diskPath)) {
            m_folders.append({m_diskPath, m_timeDefined, m_lastWrite, m_attributesDefined, m_attributes});
        } else {
            NoteWriteError(errno);
            DiagnoseFileError("Can not create output folder", m_diskPath);
            m_anItemFailed = true;
        }
        return S_OK;
    }

    result = OpenOutputFile();
    if (result != S_OK)
        return result;
    m_outStream->AddRef();
    *stream = m_outStream;
    return S_OK;
}

HRESULT CArchiveExtractCallback::OpenOutputFile() {
    CreateFolderBelow(m_outputFolder, m_diskPath.left(m_diskPath.lastIndexOf(QLatin1Char('/'))));
    const QByteArray nativePath = QFile::encodeName(m_diskPath);
    struct stat existing {};
    if (lstat(nativePath.constData(), &existing) == 0 &&
        (S_ISDIR(existing.st_mode) || !RemoveFile(m_diskPath))) {
        NoteWriteError(S_ISDIR(existing.st_mode) ? EISDIR : errno);
        DiagnoseFileError("Can not delete output file", m_diskPath);
        return E_ABORT;
    }
    // A stored link is written as a plain file holding its target: a link could lead a later item out of
    // the output folder.
    const int descriptor = OpenFileForWriting(m_diskPath);
    if (descriptor < 0) {
        NoteWriteError(errno);
        DiagnoseFileError("Can not open output file", m_diskPath);
        return E_ABORT;
    }
    m_outStream = new COutFileStream(descriptor);
    m_outStream->AddRef();
    return S_OK;
}

// A full or read-only disk explains the failed extraction, not the archive; any other error is the item's own
// (its name too long for the disk, say).
void CArchiveExtractCallback::NoteWriteError(int error) {
    if (error == 0)
        return;
    if (IsDiskRefusal(error)) {
        if (m_writeError == 0)
            m_writeError = error;
    } else if (m_unwritten.code == 0) {
        m_unwritten = {error, m_itemPath};
    }
}

void CArchiveExtractCallback::DiscardOutputFile() {
    if (!m_outStream)
        return;
    NoteWriteError(m_outStream->WriteError());
    m_outStream->Close();
    m_outStream->Release();
    m_outStream = nullptr;
    RemoveFile(m_diskPath);
}

HRESULT CArchiveExtractCallback::PrepareOperation(int32_t askMode) {
    m_extractMode = askMode == kAskExtract;
    switch (askMode) {
    case kAskExtract:
        Diagnose(QStringLiteral("Extracting  "));
        break;
    case kAskTest:
        Diagnose(QStringLiteral("Testing     "));
        break;
    case kAskSkip:
        Diagnose(QStringLiteral("Skipping    "));
        break;
    }
    Diagnose(m_itemPath);
    return S_OK;
}

HRESULT CArchiveExtractCallback::SetOperationResult(int32_t result) {
    HRESULT answer = S_OK;
    if (result != kResultOk) {
        Diagnose(QStringLiteral("  :  ") + ResultText(result));
        // In a solid block the items after a damaged one fail with it: the first names the damage.
        if (m_firstFailure.code == kResultOk)
            m_firstFailure = {result, m_itemPath};
        // A damaged item must not count as extracted, and its partial file must not stay behind.
        m_anItemFailed = true;
        DiscardOutputFile();
    }
    if (m_outStream) {
        const int descriptor = m_outStream->Descriptor();
        if (m_timeDefined) {
            const timespec times[2] = {{0, UTIME_OMIT}, m_lastWrite};
            futimens(descriptor, times);
        }
        if (m_extractMode && m_attributesDefined && !IsSymbolicLinkItem(m_attributes)) {
            struct stat info {};
            if (fstat(descriptor, &info) == 0)
                fchmod(descriptor, PermissionsFromAttributes(m_attributes, info.st_mode));
        }
        const int closeError = m_outStream->Close();
        m_outStream->Release();
        m_outStream = nullptr;
        if (closeError != 0) {
            // The data never reached the disk whole.
            NoteWriteError(closeError);
            DiagnoseFileError("Can not close output file", m_diskPath);
            RemoveFile(m_diskPath);
            m_anItemFailed = true;
            answer = ErrorFromErrno(closeError);
        }
    }
    Diagnose(QStringLiteral("\n"));
    return answer;
}

HRESULT CArchiveExtractCallback::CryptoGetTextPassword(BSTR* password) {
    return AnswerPasswordRequest(m_diagnostics, password, m_passwordAsked);
}

void CArchiveExtractCallback::FinishExtraction() {
    DiscardOutputFile();
    for (const StoredFolder& folder : m_folders) {
        const QByteArray nativePath = QFile::encodeName(folder.diskPath);
        if (folder.timeDefined) {
            const timespec times[2] = {{0, UTIME_OMIT}, folder.lastWrite};
            utimensat(AT_FDCWD, nativePath.constData(), times, AT_SYMLINK_NOFOLLOW);
        }
        // A read-only attribute on a folder never kept anyone from writing into it; only a stored Unix mode
        // is applied to folders.
        if (folder.attributesDefined && (folder.attributes & kUnixExtensionAttribute))
            chmod(nativePath.constData(), PermissionsFromAttributes(folder.attributes, 0));
    }
}
