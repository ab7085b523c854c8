#pragma once

#include "install/sevenzip_abi.h"

#include <QString>

// The archive file as the library reads it: an existing file, opened read-only.
class CInFileStream final : public SevenZipAbi::IInStream {
public:
    CInFileStream() = default;
    CInFileStream(const CInFileStream&) = delete;
    CInFileStream& operator=(const CInFileStream&) = delete;

    bool Open(const QString& path);

    SevenZipAbi::HRESULT QueryInterface(const SevenZipAbi::GUID& iid, void** object) override;
    SevenZipAbi::ULONG AddRef() override { return m_references.Increment(); }
    SevenZipAbi::ULONG Release() override;
    SevenZipAbi::HRESULT Read(void* data, uint32_t size, uint32_t* processed) override;
    SevenZipAbi::HRESULT Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) override;

private:
    ~CInFileStream();

    SevenZipAbi::CReferenceCount m_references;
    int m_descriptor = -1;
};

// One extracted item's output file. The descriptor is opened by the extract callback; the stream writes to
// it and closes it.
class COutFileStream final : public SevenZipAbi::ISequentialOutStream {
public:
    explicit COutFileStream(int descriptor) : m_descriptor(descriptor) {}
    COutFileStream(const COutFileStream&) = delete;
    COutFileStream& operator=(const COutFileStream&) = delete;

    SevenZipAbi::HRESULT QueryInterface(const SevenZipAbi::GUID& iid, void** object) override;
    SevenZipAbi::ULONG AddRef() override { return m_references.Increment(); }
    SevenZipAbi::ULONG Release() override;
    SevenZipAbi::HRESULT Write(const void* data, uint32_t size, uint32_t* processed) override;

    int Descriptor() const { return m_descriptor; }
    // The system error number of the write that failed (no room, say); 0 while every write went well.
    int WriteError() const { return m_writeError; }
    // Closes the file; 0, or the system error number of a failed close (data that never reached the disk).
    int Close();

private:
    ~COutFileStream();

    SevenZipAbi::CReferenceCount m_references;
    int m_descriptor = -1;
    int m_writeError = 0;
};
