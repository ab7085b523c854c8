#include "install/archive_extraction.h"

#include "core/globals.h"
#include "install/archive_callbacks.h"
#include "install/file_streams.h"
#include "install/folder_operations.h"
#include "install/install_trace.h"
#include "platform/process.h"
#include "platform/temp_folder.h"

#include <QFile>
#include <QFileInfo>

#include <cstring>
#include <dlfcn.h>

using namespace SevenZipAbi;

namespace {

using CreateObjectFunction = HRESULT (*)(const GUID* classId, const GUID* interfaceId, void** object);
using GetModulePropFunction = HRESULT (*)(PROPID propId, PROPVARIANT* value);

constexpr PROPID kModulePropInterfaceType = 0;
// An archive behind this much leading data is still found.
constexpr uint64_t kMaxCheckStartPosition = 8 * 1024 * 1024;

// The format library, loaded for one extraction and unloaded when it ends, so no library state survives
// between packages.
class CFormatLibrary {
public:
    CFormatLibrary() = default;
    CFormatLibrary(const CFormatLibrary&) = delete;
    CFormatLibrary& operator=(const CFormatLibrary&) = delete;
    ~CFormatLibrary() {
        if (m_handle)
            dlclose(m_handle);
    }

    bool Load(const QString& path, QString* diagnostics) {
        m_handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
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
// about 75 MiB for a package of 43 MB. Bounded, it decodes with as many threads as the bound allows (one, for
// such packages). The update makes up for the lost thread by extracting one package while it copies the one
// before onto the card.
constexpr uint64_t kDecoderMemoryLimit = 32 * 1024 * 1024;

void LimitDecoderMemory(IInArchive* archive) {
    CReference<ISetProperties> properties;
    if (archive->QueryInterface(IID_ISetProperties, properties.OutPointer()) != S_OK || !properties)
        return;
    const wchar_t* names[] = {L"memuse"};
    PROPVARIANT values[1];
    values[0].vt = VT_UI8;
    values[0].uhVal = kDecoderMemoryLimit;
    properties->SetProperties(names, values, 1);
}

bool ExtractThroughLibrary(const QString& archivePath, const QString& outputFolder, QString* diagnostics,
                           QString* writeError) {
    if (g_7zDllPath.isEmpty() || !QFileInfo(g_7zDllPath).isFile()) {
        *diagnostics += QStringLiteral("Error: \nThe 7-Zip format library is missing\n") + g_7zDllPath +
                        QLatin1Char('\n');
        return false;
    }
    CFormatLibrary library;
    if (!library.Load(g_7zDllPath, diagnostics))
        return false;

    // Every object of the library is released before the library itself goes (it is declared first).
    CReference<IInArchive> archive;
    if (library.createObject(&CLSID_Format7z, &IID_IInArchive, archive.OutPointer()) != S_OK || !archive) {
        *diagnostics += QStringLiteral("Error: \nCan not get the 7z archive handler\n");
        return false;
    }
    LimitDecoderMemory(archive.Get());

    auto* inStream = new CInFileStream;
    CReference<IInStream> input(inStream);
    if (!inStream->Open(archivePath)) {
        *diagnostics +=
            QStringLiteral("Error: \nCan not open the archive file\n") + archivePath + QLatin1Char('\n');
        return false;
    }
    CReference<IArchiveOpenCallback> openCallback(new CArchiveOpenCallback(diagnostics));
    if (archive->Open(input.Get(), &kMaxCheckStartPosition, openCallback.Get()) != S_OK) {
        *diagnostics += QStringLiteral("Error: \nCan not open the file as a 7z archive\n") + archivePath +
                        QLatin1Char('\n');
        return false;
    }

    auto* extractCallback =
        new CArchiveExtractCallback(archive.Get(), outputFolder, library.freeString, diagnostics);
    CReference<IArchiveExtractCallback> extractReference(extractCallback);
    // All items in one request: a solid archive is decoded once.
    const HRESULT result = archive->Extract(nullptr, 0xFFFFFFFFu, 0, extractReference.Get());
    extractCallback->FinishExtraction();
    if (const int error = extractCallback->WriteError(); error != 0)
        *writeError = QString::fromLocal8Bit(std::strerror(error));
    if (result != S_OK) {
        *diagnostics += QStringLiteral("Error: \nThe extraction ended with 0x%1\n")
                            .arg(uint32_t(result), 8, 16, QLatin1Char('0'));
        return false;
    }
    return extractCallback->EveryItemArrived();
}

void TraceDiagnostics(const QString& diagnostics) {
    const QStringList lines = diagnostics.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines)
        qCDebug(lcInstallTrace).noquote() << line;
}

} // namespace

CExtraction Extract7zWithLibrary(const QString& archivePath, const QString& outputFolder) {
    CExtraction extraction;
    extraction.extracted =
        ExtractThroughLibrary(archivePath, outputFolder, &extraction.diagnostics, &extraction.writeError);
    TraceDiagnostics(extraction.diagnostics);
    return extraction;
}

namespace {

// The console tool makes the symbolic links an archive holds, and a link on the card could lead a later
// write, or a copy, to any place on the computer. So the tool extracts into a scratch folder of its own
// beside the archive, and only plain files and folders go on into the output folder.
int RunToolThroughScratchFolder(const QString& archivePath, const QString& outputFolder) {
    const QString scratch =
        MakeUniqueTempFolder(QFileInfo(archivePath).absolutePath(), QStringLiteral("insub"));
    if (scratch.isEmpty())
        return -1;
    const int status = RunProcessAndWait({g_7zExePath, QStringLiteral("x"), archivePath,
                                          QStringLiteral("-o") + scratch, QStringLiteral("-y")});
    const bool everyFileArrived = status == 0 && CopyFolderTree(scratch, outputFolder).complete;
    RemoveFolderTree(scratch);
    return everyFileArrived ? status : -1;
}

} // namespace

CExtraction Extract7zWithTool(const QString& archivePath, const QString& outputFolder) {
    CExtraction extraction;
    extraction.toolStatus = -1;
    // The tool makes a missing output folder itself; a folder that has gone (a card taken out) must not
    // come back on whatever lies beneath it.
    if (!QFileInfo(outputFolder).isDir()) {
        extraction.diagnostics = QStringLiteral("The output folder is missing: ") + outputFolder;
    } else if (!g_7zExePath.isEmpty() && QFileInfo(g_7zExePath).isFile()) {
        extraction.toolStatus = RunToolThroughScratchFolder(archivePath, outputFolder);
    } else {
        extraction.diagnostics = QStringLiteral("The 7-Zip console tool is missing: ") + g_7zExePath;
    }
    TraceDiagnostics(extraction.diagnostics);
    extraction.extracted = extraction.toolStatus == 0 && !TaskControlOfThisThread().StopRequested();
    return extraction;
}
