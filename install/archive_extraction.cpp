#include "install/archive_extraction.h"

#include "core/globals.h"
#include "core/ui_strings.h"
#include "install/archive_callbacks.h"
#include "install/file_streams.h"
#include "install/folder_operations.h"
#include "install/install_trace.h"
#include "platform/process.h"
#include "platform/system_error.h"
#include "platform/task_control.h"
#include "platform/temp_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstring>
#include <dlfcn.h>
#include <map>
#include <mutex>
#include <utility>

using namespace SevenZipAbi;

namespace {

using CreateObjectFunction = HRESULT (*)(const GUID* classId, const GUID* interfaceId, void** object);
using GetModulePropFunction = HRESULT (*)(PROPID propId, PROPVARIANT* value);

constexpr PROPID kModulePropInterfaceType = 0;
// An archive behind this much leading data is still found.
constexpr uint64_t kMaxCheckStartPosition = 8 * 1024 * 1024;

// Loading and unloading the library run its global constructors and destructors (its locks among them).
// The system's loader runs them one load at a time under a lock of its own, which the thread sanitizer does
// not see; packages that decode side by side load and unload it under this one as well, so that the order
// is one that every checker can follow.
std::mutex g_libraryLoading;

// The format library, loaded for one extraction and unloaded when it ends, so no library state survives
// between packages.
class CFormatLibrary {
public:
    CFormatLibrary() = default;
    CFormatLibrary(const CFormatLibrary&) = delete;
    CFormatLibrary& operator=(const CFormatLibrary&) = delete;
    ~CFormatLibrary() {
        if (m_handle) {
            const std::lock_guard<std::mutex> lock(g_libraryLoading);
            dlclose(m_handle);
        }
    }

    bool Load(const QString& path, QString* diagnostics) {
        {
            const std::lock_guard<std::mutex> lock(g_libraryLoading);
            m_handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
        }
        if (!m_handle) {
            *diagnostics += QStringLiteral("Error: \nCan not load the 7-Zip format library\n") + path +
                            QLatin1Char('\n') + QString::fromLocal8Bit(dlerror()) + QLatin1Char('\n');
            return false;
        }
        createObject = reinterpret_cast<CreateObjectFunction>(dlsym(m_handle, "CreateObject"));
        freeString = reinterpret_cast<FreeLibraryStringFunction>(dlsym(m_handle, "SysFreeString"));
        if (!createObject || !freeString) {
            *diagnostics += QStringLiteral("Error: \nThe 7-Zip format library lacks CreateObject\n");
            return false;
        }
        if (!HasExpectedInterfaceLayout()) {
            *diagnostics +=
                QStringLiteral("Error: \nThe 7-Zip format library has an unknown interface layout\n");
            return false;
        }
        return true;
    }

    CreateObjectFunction createObject = nullptr;
    FreeLibraryStringFunction freeString = nullptr;

private:
    // Our declarations give the base interface three slots; a library built with a virtual destructor there
    // would crash at the first call, so it is refused.
    bool HasExpectedInterfaceLayout() const {
        const auto getModuleProp = reinterpret_cast<GetModulePropFunction>(dlsym(m_handle, "GetModuleProp"));
        if (!getModuleProp)
            return false;
        PROPVARIANT value;
        if (getModuleProp(kModulePropInterfaceType, &value) != S_OK)
            return false;
        return value.vt == VT_UI4 && value.ulVal == 0;
    }

    void* m_handle = nullptr;
};

// Left to itself the library decodes on several threads and buffers whole blocks of the archive for them:
// about 75 MiB for a package of 43 MB. On one thread it needs little more than the dictionary, which
// DecodeMemoryOf7z tells before the extraction starts; given more threads and a memory bound ("memuse") it
// decodes as many blocks side by side as the bound holds.
void SetDecoding(IInArchive* archive, const CDecoding& decoding) {
    CReference<ISetProperties> properties;
    if (archive->QueryInterface(IID_ISetProperties, properties.OutPointer()) != S_OK || !properties)
        return;
    const wchar_t* names[] = {L"mt", L"memuse"};
    PROPVARIANT values[2];
    values[0].vt = VT_UI4;
    values[0].ulVal = uint32_t(qMax(decoding.threads, 1));
    values[1].vt = VT_UI8;
    values[1].uhVal = decoding.memoryLimit;
    properties->SetProperties(names, values, decoding.memoryLimit > 0 ? 2 : 1);
}

InstallCause CauseOfItemResult(int32_t result) {
    switch (result) {
    case kResultUnsupportedMethod:
        return InstallCause::UnsupportedMethod;
    case kResultWrongPassword:
        return InstallCause::Encrypted;
    case kResultUnavailable:
    case kResultUnexpectedEnd:
    case kResultIsNotArchive:
    case kResultHeadersError:
        return InstallCause::Unreadable;
    default:
        return InstallCause::DataError;
    }
}

// Why the extraction the callback saw fell short, the cause that ended it first: a stop or the disk ended it
// whatever the items were like, a password request ends it before an encrypted item is decoded, and an
// item's failure tells more than the library's result for the whole request.
CInstallResult DiagnoseExtraction(const CArchiveExtractCallback& callback, HRESULT result) {
    if (TaskControlOfThisThread().StopRequested())
        return InstallFailure(InstallCause::Stopped);
    if (callback.WriteError() != 0)
        return InstallFailure(InstallCause::DiskRefused, QString(), callback.WriteError());
    if (callback.PasswordAsked())
        return InstallFailure(InstallCause::Encrypted);
    if (callback.FirstItemResult() != kResultOk)
        return InstallFailure(CauseOfItemResult(callback.FirstItemResult()), callback.FirstFailedItem());
    if (callback.ItemError() != 0)
        return InstallFailure(InstallCause::ItemNotWritten, callback.UnwrittenItem(), callback.ItemError());
    // The request failed without an item to blame: its headers describe items it does not hold.
    if (result != S_OK)
        return InstallFailure(InstallCause::Unreadable);
    return InstallFailure(InstallCause::Unexplained);
}

void ExtractThroughLibrary(const QString& archivePath, const QString& outputFolder, const CDecoding& decoding,
                           CExtraction& extraction) {
    QString* diagnostics = &extraction.diagnostics;
    const auto noLibrary = [&extraction] {
        extraction.result = InstallFailure(InstallCause::NoExtractor, g_7zDllPath);
    };
    if (g_7zDllPath.isEmpty() || !QFileInfo(g_7zDllPath).isFile()) {
        *diagnostics += QStringLiteral("Error: \nThe 7-Zip format library is missing\n") + g_7zDllPath +
                        QLatin1Char('\n');
        return noLibrary();
    }
    CFormatLibrary library;
    if (!library.Load(g_7zDllPath, diagnostics))
        return noLibrary();

    // Every object of the library is released before the library itself goes (it is declared first).
    CReference<IInArchive> archive;
    if (library.createObject(&CLSID_Format7z, &IID_IInArchive, archive.OutPointer()) != S_OK || !archive) {
        *diagnostics += QStringLiteral("Error: \nCan not get the 7z archive handler\n");
        return noLibrary();
    }
    SetDecoding(archive.Get(), decoding);

    auto* inStream = new CInFileStream;
    CReference<IInStream> input(inStream);
    if (!inStream->Open(archivePath)) {
        *diagnostics +=
            QStringLiteral("Error: \nCan not open the archive file\n") + archivePath + QLatin1Char('\n');
        extraction.result = InstallFailure(InstallCause::Unreadable);
        return;
    }
    auto* openCallback = new CArchiveOpenCallback(diagnostics);
    CReference<IArchiveOpenCallback> openReference(openCallback);
    if (archive->Open(input.Get(), &kMaxCheckStartPosition, openReference.Get()) != S_OK) {
        *diagnostics += QStringLiteral("Error: \nCan not open the file as a 7z archive\n") + archivePath +
                        QLatin1Char('\n');
        // With its headers encrypted, an archive does not open without the password.
        extraction.result = InstallFailure(openCallback->PasswordAsked() ? InstallCause::Encrypted
                                                                         : InstallCause::Unreadable);
        return;
    }

    auto* extractCallback =
        new CArchiveExtractCallback(archive.Get(), outputFolder, library.freeString, diagnostics);
    CReference<IArchiveExtractCallback> extractReference(extractCallback);
    // All items in one request: a solid archive is decoded once.
    const HRESULT result = archive->Extract(nullptr, 0xFFFFFFFFu, 0, extractReference.Get());
    extractCallback->FinishExtraction();
    if (result != S_OK) {
        *diagnostics += QStringLiteral("Error: \nThe extraction ended with 0x%1\n")
                            .arg(uint32_t(result), 8, 16, QLatin1Char('0'));
    }
    if (result != S_OK || !extractCallback->EveryItemArrived())
        extraction.result = DiagnoseExtraction(*extractCallback, result);
}

void TraceDiagnostics(const QString& diagnostics) {
    const QStringList lines = diagnostics.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines)
        qCDebug(lcInstallTrace).noquote() << line;
}

} // namespace

CExtraction Extract7zWithLibrary(const QString& archivePath, const QString& outputFolder,
                                 const CDecoding& decoding) {
    CExtraction extraction;
    ExtractThroughLibrary(archivePath, outputFolder, decoding, extraction);
    TraceDiagnostics(extraction.diagnostics);
    return extraction;
}

namespace {

// What the console tool's exit status says, in the words of its own documentation; 255 (it was stopped) comes
// only from a question it was asked, since it answers every other one itself ("-y") and reads an empty input.
QString ToolStatusText(int status) {
    switch (status) {
    case 1:
        return LookupText("install_toolwarning");
    case 2:
        return LookupText("install_toolfatal");
    case 8:
        return LookupText("install_toolmemory");
    case 255:
        return LookupText("install_toolquestion");
    case -1:
        return LookupText("install_toolnotrun");
    default:
        return LookupText("install_toolstatus").arg(status);
    }
}

// The console tool makes the symbolic links an archive holds, and a link on the card could lead a later
// write, or a copy, to any place on the computer. So the tool extracts into a scratch folder of its own
// beside the archive, and only plain files and folders go on into the output folder. A scratch folder that
// cannot be made, or a copy that fails, leaves the cause to the disk: it is neither the tool's nor the
// archive's.
void RunToolThroughScratchFolder(const QString& archivePath, const QString& outputFolder,
                                 CExtraction& extraction) {
    const QString scratch =
        MakeUniqueTempFolder(QFileInfo(archivePath).absolutePath(), QStringLiteral("insub"));
    if (scratch.isEmpty()) {
        extraction.result = InstallFailure(InstallCause::DiskRefused, QFileInfo(archivePath).absolutePath());
        return;
    }
    const int status = RunProcessAndWait({g_7zExePath, QStringLiteral("x"), archivePath,
                                          QStringLiteral("-o") + scratch, QStringLiteral("-y")});
    if (status != 0) {
        extraction.result = {InstallCause::ToolFailed, QString(), 0, ToolStatusText(status)};
        extraction.toolStatus = status;
    } else if (const CTreeCopy copy = CopyFolderTree(scratch, outputFolder); copy.result.Succeeded()) {
        extraction.toolStatus = status;
    } else {
        extraction.result = InstallFailure(InstallCause::DiskRefused, outputFolder);
        extraction.diagnostics = copy.result.Text();
    }
    // What stays of the scratch folder goes with the run's folder.
    static_cast<void>(RemoveFolderTree(scratch));
}

} // namespace

CExtraction Extract7zWithTool(const QString& archivePath, const QString& outputFolder) {
    CExtraction extraction;
    extraction.toolStatus = -1;
    // The tool makes a missing output folder itself; a folder that has gone (a card taken out) must not
    // come back on whatever lies beneath it.
    if (!QFileInfo(outputFolder).isDir()) {
        extraction.result = InstallFailure(InstallCause::DiskRefused, outputFolder);
        extraction.diagnostics = QStringLiteral("The output folder is missing: ") + outputFolder;
    } else if (!g_7zExePath.isEmpty() && QFileInfo(g_7zExePath).isFile()) {
        RunToolThroughScratchFolder(archivePath, outputFolder, extraction);
    } else {
        extraction.result = InstallFailure(InstallCause::NoExtractor, g_7zExePath);
        extraction.diagnostics = QStringLiteral("The 7-Zip console tool is missing: ") + g_7zExePath;
    }
    TraceDiagnostics(extraction.diagnostics);
    if (TaskControlOfThisThread().StopRequested())
        extraction.result = InstallFailure(InstallCause::Stopped);
    return extraction;
}

namespace {

// What one coder of a method text ("LZMA2:24", "LZMA2:24m", "LZMA:3k", "PPMD:o6:mem24", "BCJ") keeps in
// memory while it decodes: the dictionary (or the model's memory), given as a power of two or with a unit;
// 0 for a coder that keeps little (a filter, Deflate, BZip2, Copy); -1 when the text cannot be read.
qint64 CoderMemory(const QString& coder) {
    const QStringList parts = coder.split(QLatin1Char(':'));
    const QString name = parts.first().toUpper();
    QString size;
    if (name.startsWith(QLatin1String("LZMA")))
        size = parts.value(1);
    else if (name == QLatin1String("PPMD"))
        for (const QString& part : parts.mid(1))
            if (part.startsWith(QLatin1String("mem")))
                size = part.mid(3);
    if (size.isEmpty())
        return name.startsWith(QLatin1String("LZMA")) || name == QLatin1String("PPMD") ? -1 : 0;
    const QChar unit = size.back().toLower();
    bool isNumber = false;
    if (unit.isDigit()) {
        const int power = size.toInt(&isNumber);
        return isNumber && power >= 0 && power < 40 ? qint64(1) << power : -1;
    }
    const qint64 count = size.chopped(1).toLongLong(&isNumber);
    const int shift = unit == QLatin1Char('k')   ? 10
                      : unit == QLatin1Char('m') ? 20
                      : unit == QLatin1Char('g') ? 30
                                                 : -1;
    return isNumber && shift >= 0 && count >= 0 && count < (qint64(1) << 20) ? count << shift : -1;
}

QString TextOf(const PROPVARIANT& value, FreeLibraryStringFunction freeString) {
    if (value.vt != VT_BSTR || !value.bstrVal)
        return QString();
    const QString text = QString::fromWCharArray(value.bstrVal);
    freeString(value.bstrVal);
    return text;
}

} // namespace

qint64 DecodeMemoryOf7z(const QString& archivePath) {
    QString diagnostics;
    CFormatLibrary library;
    if (g_7zDllPath.isEmpty() || !library.Load(g_7zDllPath, &diagnostics))
        return -1;
    CReference<IInArchive> archive;
    if (library.createObject(&CLSID_Format7z, &IID_IInArchive, archive.OutPointer()) != S_OK || !archive)
        return -1;
    auto* inStream = new CInFileStream;
    CReference<IInStream> input(inStream);
    auto* openCallback = new CArchiveOpenCallback(&diagnostics);
    CReference<IArchiveOpenCallback> openReference(openCallback);
    if (!inStream->Open(archivePath) ||
        archive->Open(input.Get(), &kMaxCheckStartPosition, openReference.Get()) != S_OK)
        return -1;
    uint32_t items = 0;
    if (archive->GetNumberOfItems(&items) != S_OK)
        return -1;
    // Per block: what its coders keep, and how much it unpacks to (a dictionary larger than its block is
    // never filled).
    std::map<uint32_t, std::pair<qint64, qint64>> blocks;
    for (uint32_t item = 0; item < items; ++item) {
        PROPVARIANT block;
        if (archive->GetProperty(item, kpidBlock, &block) != S_OK || block.vt != VT_UI4)
            continue;
        PROPVARIANT method;
        if (archive->GetProperty(item, kpidMethod, &method) != S_OK)
            return -1;
        qint64 coders = 0;
        for (const QString& coder :
             TextOf(method, library.freeString).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            const qint64 memory = CoderMemory(coder);
            if (memory < 0)
                return -1;
            coders = qMax(coders, memory);
        }
        PROPVARIANT size;
        const qint64 itemSize =
            archive->GetProperty(item, kpidSize, &size) == S_OK && size.vt == VT_UI8 ? qint64(size.uhVal) : 0;
        auto& [memory, unpacked] = blocks[block.ulVal];
        memory = qMax(memory, coders);
        unpacked += itemSize;
    }
    qint64 need = 0;
    for (const auto& [index, block] : blocks)
        need = qMax(need, qMin(block.first, block.second));
    return need + kDecodeOverheadBytes;
}
