#pragma once

// Our own declarations of the COM-style interfaces that the 7-Zip format library speaks on this platform
// (x86-64, SysV calls, Itanium vtables). Only the slot order and the types matter: the library calls our
// objects and we call its objects through these tables. They live in a namespace of their own so that no
// symbol of ours can share a name with one of the library's.

#include <atomic>
#include <cstdint>
#include <cstring>

namespace SevenZipAbi {

using HRESULT = int32_t;
using ULONG = uint32_t;
using PROPID = uint32_t;
using VARTYPE = uint16_t;
using VARIANT_BOOL = int16_t;
using BSTR = wchar_t*;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOINTERFACE = int32_t(0x80004002u);
inline constexpr HRESULT E_ABORT = int32_t(0x80004004u);
inline constexpr HRESULT E_FAIL = int32_t(0x80004005u);
inline constexpr HRESULT E_INVALIDARG = int32_t(0x80070057u);

// A system error number carried the way the library expects a failed write or close to be reported.
inline HRESULT ErrorFromErrno(int error) {
    return int32_t(0x80070000u | (uint32_t(error) & 0xFFFFu));
}

struct GUID {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};
static_assert(sizeof(GUID) == 16);

inline bool SameGuid(const GUID& left, const GUID& right) {
    return std::memcmp(&left, &right, sizeof(GUID)) == 0;
}

enum : VARTYPE {
    VT_EMPTY = 0,
    VT_I4 = 3,
    VT_BSTR = 8,
    VT_BOOL = 11,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_FILETIME = 64,
};

struct FILETIME {
    uint32_t low;
    uint32_t high;
};

struct PROPVARIANT {
    VARTYPE vt = VT_EMPTY;
    uint16_t reserved1 = 0;
    uint16_t reserved2 = 0;
    uint16_t reserved3 = 0;
    union {
        VARIANT_BOOL boolVal;
        int32_t lVal;
        uint32_t ulVal;
        int64_t hVal;
        uint64_t uhVal;
        FILETIME filetime;
        BSTR bstrVal;
    };
    PROPVARIANT() : uhVal(0) {}
};
static_assert(sizeof(PROPVARIANT) == 16);

// Item and archive property ids.
enum : PROPID {
    kpidPath = 3,
    kpidIsDir = 6,
    kpidSize = 7,
    kpidAttrib = 9,
    kpidMTime = 12,
    // The handler lists these among its item properties (GetPropertyInfo): the coders of the item's block,
    // as text ("LZMA2:24", "BCJ LZMA2:24m"), and the block's index.
    kpidMethod = 22,
    kpidBlock = 27,
};

// Answers of the extract callback's mode arguments.
enum : int32_t { kAskExtract = 0, kAskTest = 1, kAskSkip = 2 };

// Item results reported through SetOperationResult.
enum : int32_t {
    kResultOk = 0,
    kResultUnsupportedMethod = 1,
    kResultDataError = 2,
    kResultCrcError = 3,
    kResultUnavailable = 4,
    kResultUnexpectedEnd = 5,
    kResultDataAfterEnd = 6,
    kResultIsNotArchive = 7,
    kResultHeadersError = 8,
    kResultWrongPassword = 9,
};

// The library's IUnknown has exactly three slots: no virtual destructor in this build (checked when the
// library is loaded). Objects are therefore never deleted through these types.
class IUnknown {
public:
    virtual HRESULT QueryInterface(const GUID& iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

class ISequentialInStream : public IUnknown {
public:
    virtual HRESULT Read(void* data, uint32_t size, uint32_t* processed) = 0;

protected:
    ~ISequentialInStream() = default;
};

class IInStream : public ISequentialInStream {
public:
    virtual HRESULT Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) = 0;

protected:
    ~IInStream() = default;
};

class ISequentialOutStream : public IUnknown {
public:
    virtual HRESULT Write(const void* data, uint32_t size, uint32_t* processed) = 0;

protected:
    ~ISequentialOutStream() = default;
};

class IArchiveOpenCallback : public IUnknown {
public:
    virtual HRESULT SetTotal(const uint64_t* files, const uint64_t* bytes) = 0;
    virtual HRESULT SetCompleted(const uint64_t* files, const uint64_t* bytes) = 0;

protected:
    ~IArchiveOpenCallback() = default;
};

class ICryptoGetTextPassword : public IUnknown {
public:
    virtual HRESULT CryptoGetTextPassword(BSTR* password) = 0;

protected:
    ~ICryptoGetTextPassword() = default;
};

class IProgress : public IUnknown {
public:
    virtual HRESULT SetTotal(uint64_t total) = 0;
    virtual HRESULT SetCompleted(const uint64_t* completed) = 0;

protected:
    ~IProgress() = default;
};

class IArchiveExtractCallback : public IProgress {
public:
    virtual HRESULT GetStream(uint32_t index, ISequentialOutStream** stream, int32_t askMode) = 0;
    virtual HRESULT PrepareOperation(int32_t askMode) = 0;
    virtual HRESULT SetOperationResult(int32_t result) = 0;

protected:
    ~IArchiveExtractCallback() = default;
};

class IInArchive : public IUnknown {
public:
    virtual HRESULT Open(IInStream* stream, const uint64_t* maxCheckStartPosition,
                         IArchiveOpenCallback* openCallback) = 0;
    virtual HRESULT Close() = 0;
    virtual HRESULT GetNumberOfItems(uint32_t* count) = 0;
    virtual HRESULT GetProperty(uint32_t index, PROPID propId, PROPVARIANT* value) = 0;
    virtual HRESULT Extract(const uint32_t* indices, uint32_t count, int32_t testMode,
                            IArchiveExtractCallback* callback) = 0;
    virtual HRESULT GetArchiveProperty(PROPID propId, PROPVARIANT* value) = 0;
    virtual HRESULT GetNumberOfProperties(uint32_t* count) = 0;
    virtual HRESULT GetPropertyInfo(uint32_t index, BSTR* name, PROPID* propId, VARTYPE* type) = 0;
    virtual HRESULT GetNumberOfArchiveProperties(uint32_t* count) = 0;
    virtual HRESULT GetArchivePropertyInfo(uint32_t index, BSTR* name, PROPID* propId, VARTYPE* type) = 0;

protected:
    ~IInArchive() = default;
};

class ISetProperties : public IUnknown {
public:
    virtual HRESULT SetProperties(const wchar_t* const* names, const PROPVARIANT* values, uint32_t count) = 0;

protected:
    ~ISetProperties() = default;
};

// The library's interface ids: {23170F69-40C1-278A-0000-000gg00ii0000}.
constexpr GUID LibraryInterfaceId(uint8_t group, uint8_t id) {
    return GUID{0x23170F69, 0x40C1, 0x278A, {0x00, 0x00, 0x00, group, 0x00, id, 0x00, 0x00}};
}

inline constexpr GUID IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr GUID IID_IProgress = LibraryInterfaceId(0x00, 0x05);
inline constexpr GUID IID_ISequentialInStream = LibraryInterfaceId(0x03, 0x01);
inline constexpr GUID IID_ISequentialOutStream = LibraryInterfaceId(0x03, 0x02);
inline constexpr GUID IID_IInStream = LibraryInterfaceId(0x03, 0x03);
inline constexpr GUID IID_ICryptoGetTextPassword = LibraryInterfaceId(0x05, 0x10);
inline constexpr GUID IID_ISetProperties = LibraryInterfaceId(0x06, 0x03);
inline constexpr GUID IID_IArchiveOpenCallback = LibraryInterfaceId(0x06, 0x10);
inline constexpr GUID IID_IArchiveExtractCallback = LibraryInterfaceId(0x06, 0x20);
inline constexpr GUID IID_IInArchive = LibraryInterfaceId(0x06, 0x60);

// The class id of the 7z format handler.
inline constexpr GUID CLSID_Format7z{
    0x23170F69, 0x40C1, 0x278A, {0x10, 0x00, 0x00, 0x01, 0x10, 0x07, 0x00, 0x00}};

// Reference counting shared by our objects that the library holds. The count is atomic because the library
// may release an object on one of its worker threads.
class CReferenceCount {
public:
    ULONG Increment() { return ++m_count; }
    ULONG Decrement() { return --m_count; }

private:
    std::atomic<ULONG> m_count{0};
};

// Holds one reference to an interface and releases it when it goes.
template <class T> class CReference {
public:
    CReference() = default;
    explicit CReference(T* object) : m_object(object) {
        if (m_object)
            m_object->AddRef();
    }
    CReference(const CReference&) = delete;
    CReference& operator=(const CReference&) = delete;
    ~CReference() { Reset(); }

    void Reset() {
        if (m_object)
            m_object->Release();
        m_object = nullptr;
    }
    // For out parameters that hand over a reference the caller owns.
    void** OutPointer() {
        Reset();
        return reinterpret_cast<void**>(&m_object);
    }
    T* Get() const { return m_object; }
    T* operator->() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }

private:
    T* m_object = nullptr;
};

} // namespace SevenZipAbi
