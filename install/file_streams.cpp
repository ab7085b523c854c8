/*
 * Puts POSIX file descriptors behind the 7-Zip stream interfaces, one class for reading and one
 * for writing. Both are reference counted: a successful QueryInterface takes a reference, and the
 * Release that drops the last one deletes the object, whose destructor closes a descriptor still
 * open. Failed system calls come back as results made from errno.
 */
#include "install/file_streams.h"

#include "install/file_operations.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

using namespace SevenZipAbi;

bool CInFileStream::Open(const QString& path) {
    m_descriptor = open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    return m_descriptor >= 0;
}

CInFileStream::~CInFileStream() {
    if (m_descriptor >= 0)
        close(m_descriptor);
}

HRESULT CInFileStream::QueryInterface(const GUID& iid, void** object) {
    if (SameGuid(iid, IID_IUnknown) || SameGuid(iid, IID_ISequentialInStream) ||
        SameGuid(iid, IID_IInStream)) {
        *object = static_cast<IInStream*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG CInFileStream::Release() {
    const ULONG left = m_references.Decrement();
    if (left == 0)
        delete this;
    return left;
}

HRESULT CInFileStream::Read(void* data, uint32_t size, uint32_t* processed) {
    if (processed)
        *processed = 0;
    ssize_t step;
    // A signal can interrupt read before any byte arrives; that is retried, not reported.
    do {
        step = read(m_descriptor, data, size);
    } while (step < 0 && errno == EINTR);
    if (step < 0)
        return ErrorFromErrno(errno);
    if (processed)
        *processed = uint32_t(step);
    // A short read is still a success; at the end of the file this is S_OK with 0 processed.
    return S_OK;
}

HRESULT CInFileStream::Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) {
    static const int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    // origin indexes kWhence, so 2 (SEEK_END) is the highest value allowed.
    if (origin > 2)
        return E_INVALIDARG;
    const off_t position = lseek(m_descriptor, off_t(offset), kWhence[origin]);
    if (position < 0)
        return ErrorFromErrno(errno);
    if (newPosition)
        *newPosition = uint64_t(position);
    return S_OK;
}

COutFileStream::~COutFileStream() {
    Close();
}

HRESULT COutFileStream::QueryInterface(const GUID& iid, void** object) {
    if (SameGuid(iid, IID_IUnknown) || SameGuid(iid, IID_ISequentialOutStream)) {
        *object = static_cast<ISequentialOutStream*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG COutFileStream::Release() {
    const ULONG left = m_references.Decrement();
    if (left == 0)
        delete this;
    return left;
}

HRESULT COutFileStream::Write(const void* data, uint32_t size, uint32_t* processed) {
    if (processed)
        *processed = 0;
    if (m_descriptor < 0)
        return E_FAIL;
    if (!WriteAll(m_descriptor, static_cast<const char*>(data), size)) {
        // Saved at once, before another call can change errno.
        m_writeError = errno;
        return ErrorFromErrno(m_writeError);
    }
    if (processed)
        *processed = size;
    return S_OK;
}

int COutFileStream::Close() {
    if (m_descriptor < 0)
        return 0;
    const int result = close(m_descriptor);
    // Cleared even when close failed, so a later Close, the destructor's included, cannot close a
    // number since given to another file.
    m_descriptor = -1;
    return result == 0 ? 0 : errno;
}
