// Drives the extraction's item handling with archives the input describes, through a stand-in for the
// format library: item paths (as the library hands them over, UTF-16 in 4-byte characters), folder flags,
// attributes, times, modes, data, item results, and an extraction that breaks off part way. Whatever the
// items, nothing may land outside the output folder, no link or special permission bit may appear in it,
// and every name that the path rule lets through must, as the system sees it, name something below the base.

#include "fuzz_support.h"

#include "core/safe_path.h"
#include "install/archive_callbacks.h"

#include <QDir>
#include <QFile>

#include <string>
#include <vector>

using namespace SevenZipAbi;

namespace {

struct FuzzItem {
    std::vector<wchar_t> path; // ends with 0; empty for an item without a path
    bool isFolder = false;
    bool attributesDefined = false;
    uint32_t attributes = 0;
    bool timeDefined = false;
    FILETIME lastWrite{};
    int32_t askMode = kAskExtract;
    int32_t result = kResultOk;
    std::string data;
};

std::vector<wchar_t> ItemPath(CFuzzInput& input) {
    std::vector<wchar_t> units;
    const std::string text = input.Text(64);
    if (input.Flag()) {
        // Raw code units: lone surrogates and values beyond the basic plane included.
        for (size_t i = 0; i + 1 < text.size(); i += 2)
            units.push_back(wchar_t(uint8_t(text[i]) | (uint32_t(uint8_t(text[i + 1])) << 8)));
    } else {
        const QString decoded = QString::fromUtf8(text.data(), qsizetype(text.size()));
        for (const QChar unit : decoded)
            units.push_back(wchar_t(unit.unicode()));
    }
    // The library's strings end at the first zero.
    units.push_back(0);
    return units;
}

FuzzItem ReadItem(CFuzzInput& input) {
    FuzzItem item;
    item.path = ItemPath(input);
    item.isFolder = input.Flag();
    item.attributesDefined = input.Flag();
    item.attributes = input.Number32();
    item.timeDefined = input.Flag();
    item.lastWrite.low = input.Number32();
    item.lastWrite.high = input.Number32();
    item.askMode = input.InRange(kAskExtract, kAskSkip);
    item.result = input.Flag() ? kResultOk : input.InRange(1, 9);
    item.data = input.Text(255);
    return item;
}

void FreeItemPath(BSTR text) {
    delete[] text;
}

// Answers the property requests of the extract callback the way the format library does.
class CFuzzArchive final : public IInArchive {
public:
    explicit CFuzzArchive(const std::vector<FuzzItem>& items) : m_items(items) {}

    HRESULT QueryInterface(const GUID&, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // Lives on the stack of the test run.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT Open(IInStream*, const uint64_t*, IArchiveOpenCallback*) override { return S_OK; }
    HRESULT Close() override { return S_OK; }
    HRESULT GetNumberOfItems(uint32_t* count) override {
        *count = uint32_t(m_items.size());
        return S_OK;
    }
    HRESULT GetProperty(uint32_t index, PROPID propId, PROPVARIANT* value) override;
    HRESULT Extract(const uint32_t*, uint32_t, int32_t, IArchiveExtractCallback*) override { return E_FAIL; }
    HRESULT GetArchiveProperty(PROPID, PROPVARIANT*) override { return S_OK; }
    HRESULT GetNumberOfProperties(uint32_t* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT GetPropertyInfo(uint32_t, BSTR*, PROPID*, VARTYPE*) override { return E_FAIL; }
    HRESULT GetNumberOfArchiveProperties(uint32_t* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT GetArchivePropertyInfo(uint32_t, BSTR*, PROPID*, VARTYPE*) override { return E_FAIL; }

private:
    const std::vector<FuzzItem>& m_items;
};

HRESULT CFuzzArchive::GetProperty(uint32_t index, PROPID propId, PROPVARIANT* value) {
    if (index >= m_items.size())
        return E_INVALIDARG;
    const FuzzItem& item = m_items[index];
    *value = PROPVARIANT();
    switch (propId) {
    case kpidPath:
        if (item.path.size() > 1) {
            value->vt = VT_BSTR;
            value->bstrVal = new wchar_t[item.path.size()];
            std::copy(item.path.begin(), item.path.end(), value->bstrVal);
        }
        break;
    case kpidIsDir:
        value->vt = VT_BOOL;
        value->boolVal = item.isFolder ? -1 : 0;
        break;
    case kpidAttrib:
        if (item.attributesDefined) {
            value->vt = VT_UI4;
            value->ulVal = item.attributes;
        }
        break;
    case kpidMTime:
        if (item.timeDefined) {
            value->vt = VT_FILETIME;
            value->filetime = item.lastWrite;
        }
        break;
    case kpidSize:
        value->vt = VT_UI8;
        value->uhVal = item.data.size();
        break;
    }
    return S_OK;
}

// Plays the library's part of Extract: per item a stream request, the operation, the data and the result.
// A failed request ends the extraction there, as a failed Extract does.
void ExtractItems(CFuzzArchive& archive, const std::vector<FuzzItem>& items, const QString& outputFolder,
                  size_t breakOffAt) {
    auto* callback = new CArchiveExtractCallback(&archive, outputFolder, FreeItemPath, nullptr);
    CReference<IArchiveExtractCallback> reference(callback);
    for (size_t index = 0; index < items.size(); ++index) {
        const FuzzItem& item = items[index];
        ISequentialOutStream* stream = nullptr;
        if (callback->GetStream(uint32_t(index), &stream, item.askMode) != S_OK)
            break;
        callback->PrepareOperation(item.askMode);
        if (stream) {
            uint32_t written = 0;
            stream->Write(item.data.data(), uint32_t(item.data.size()), &written);
            stream->Release();
        }
        if (index == breakOffAt)
            break;
        if (callback->SetOperationResult(item.result) != S_OK)
            break;
    }
    callback->FinishExtraction();
}

// What the system sees of a path: the bytes up to the first zero.
QString PathAsTheSystemSeesIt(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    return QFile::decodeName(QByteArray(native.constData()));
}

// The path rule alone: an accepted name, cleaned the way the system resolves it, stays below the base.
void CheckPathRule(const QString& base, const QString& name) {
    const QString joined = JoinSafely(base, name);
    if (IsSafeRelativeName(name) != !joined.isEmpty())
        FuzzFailure(QStringLiteral("the path rule and the join disagree on ") + name);
    if (joined.isEmpty())
        return;
    const QString resolved = QDir::cleanPath(PathAsTheSystemSeesIt(joined));
    if (!resolved.startsWith(base + QLatin1Char('/')))
        FuzzFailure(QStringLiteral("an accepted name leads out of the base: ") + name);
}

QString DecodeUnits(const std::vector<wchar_t>& units) {
    QString text;
    for (const wchar_t unit : units) {
        if (unit == 0)
            break;
        const auto value = char32_t(unit);
        text += value > 0xFFFF ? QString::fromUcs4(&value, 1) : QString(QChar(char16_t(value)));
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    PrepareFuzzEnvironment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CFuzzInput input(data, size);
    const QString outputFolder = FreshTargetFolder(QStringLiteral("out"));

    // A name straight from the input, zero characters and all, as server answers can carry them.
    const std::string rawName = input.Text(64);
    CheckPathRule(outputFolder, QString::fromUtf8(rawName.data(), qsizetype(rawName.size())));

    const size_t itemCount = size_t(input.InRange(0, 8));
    const size_t breakOffAt = size_t(input.InRange(0, 16));
    std::vector<FuzzItem> items;
    for (size_t index = 0; index < itemCount && !input.AtEnd(); ++index) {
        items.push_back(ReadItem(input));
        CheckPathRule(outputFolder, DecodeUnits(items.back().path));
    }
    CFuzzArchive archive(items);
    ExtractItems(archive, items, outputFolder, breakOffAt);
    CheckOnlyInside({outputFolder});
    return 0;
}
