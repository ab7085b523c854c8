#pragma once

#include "install/sevenzip_abi.h"

#include <QString>
#include <QVector>

#include <atomic>
#include <ctime>

class COutFileStream;
class CTaskControl;

// Frees a string that the library allocated (its own SysFreeString).
using FreeLibraryStringFunction = void (*)(SevenZipAbi::BSTR);

// The callback handed to the library's Open. No password is ever known: an archive with encrypted
// headers cannot be opened.
class CArchiveOpenCallback final : public SevenZipAbi::IArchiveOpenCallback,
                                   public SevenZipAbi::ICryptoGetTextPassword {
public:
    explicit CArchiveOpenCallback(QString* diagnostics) : m_diagnostics(diagnostics) {}
    CArchiveOpenCallback(const CArchiveOpenCallback&) = delete;
    CArchiveOpenCallback& operator=(const CArchiveOpenCallback&) = delete;

    SevenZipAbi::HRESULT QueryInterface(const SevenZipAbi::GUID& iid, void** object) override;
    SevenZipAbi::ULONG AddRef() override { return m_references.Increment(); }
    SevenZipAbi::ULONG Release() override;
    SevenZipAbi::HRESULT SetTotal(const uint64_t*, const uint64_t*) override { return SevenZipAbi::S_OK; }
    SevenZipAbi::HRESULT SetCompleted(const uint64_t*, const uint64_t*) override { return SevenZipAbi::S_OK; }
    SevenZipAbi::HRESULT CryptoGetTextPassword(SevenZipAbi::BSTR* password) override;

    // Whether the library asked for a password: then an Open that failed met encrypted headers.
    bool PasswordAsked() const { return m_passwordAsked; }

private:
    ~CArchiveOpenCallback() = default;

    SevenZipAbi::CReferenceCount m_references;
    QString* m_diagnostics;
    std::atomic<bool> m_passwordAsked{false};
};

// The callback handed to the library's Extract. No password is ever known either: an encrypted item ends
// the extraction. It decides where each item lands (never outside the
// output folder), writes files, applies stored times and permissions, and remembers every item that did
// not arrive whole, so that a damaged archive cannot pass for an extracted one.
class CArchiveExtractCallback final : public SevenZipAbi::IArchiveExtractCallback,
                                      public SevenZipAbi::ICryptoGetTextPassword {
public:
    CArchiveExtractCallback(SevenZipAbi::IInArchive* archive, const QString& outputFolder,
                            FreeLibraryStringFunction freeString, QString* diagnostics);
    CArchiveExtractCallback(const CArchiveExtractCallback&) = delete;
    CArchiveExtractCallback& operator=(const CArchiveExtractCallback&) = delete;

    SevenZipAbi::HRESULT QueryInterface(const SevenZipAbi::GUID& iid, void** object) override;
    SevenZipAbi::ULONG AddRef() override { return m_references.Increment(); }
    SevenZipAbi::ULONG Release() override;

    // Progress is shown per package by the update task, not per item. The library reports it often while it
    // decodes: there the extraction waits while the task of the thread that started it is paused, and ends
    // once a stop is asked for.
    SevenZipAbi::HRESULT SetTotal(uint64_t) override { return SevenZipAbi::S_OK; }
    SevenZipAbi::HRESULT SetCompleted(const uint64_t*) override;

    SevenZipAbi::HRESULT GetStream(uint32_t index, SevenZipAbi::ISequentialOutStream** stream,
                                   int32_t askMode) override;
    SevenZipAbi::HRESULT PrepareOperation(int32_t askMode) override;
    SevenZipAbi::HRESULT SetOperationResult(int32_t result) override;
    SevenZipAbi::HRESULT CryptoGetTextPassword(SevenZipAbi::BSTR* password) override;

    // Called once Extract has returned: removes the file of an item that was cut off, and gives folders
    // their stored times and permissions (creating their contents changed them meanwhile).
    void FinishExtraction();

    // Whether every item that reached the disk arrived whole and every item could be written.
    bool EveryItemArrived() const { return !m_anItemFailed; }
    // The system error number of the first item file that the disk refused to make or write in the output
    // folder (IsDiskRefusal); 0 when none. A full or read-only disk then explains the failed extraction, not
    // the archive.
    int WriteError() const { return m_writeError; }
    // Whether the library asked for a password: the archive is encrypted.
    bool PasswordAsked() const { return m_passwordAsked; }
    // The first item that did not arrive whole, with the library's result code for it (SetOperationResult);
    // code 0 when none failed so.
    int32_t FirstItemResult() const { return m_firstFailure.code; }
    QString FirstFailedItem() const { return m_firstFailure.item; }
    // The first item whose file could not be made or written for a reason of its own (not IsDiskRefusal),
    // with the system error number; 0 when none.
    int ItemError() const { return m_unwritten.code; }
    QString UnwrittenItem() const { return m_unwritten.item; }

private:
    struct ItemFailure {
        int32_t code = 0;
        QString item;
    };
    struct StoredFolder {
        QString diskPath;
        bool timeDefined = false;
        timespec lastWrite{};
        bool attributesDefined = false;
        uint32_t attributes = 0;
    };

    ~CArchiveExtractCallback();

    SevenZipAbi::HRESULT ReadItemPath(uint32_t index);
    SevenZipAbi::HRESULT ReadItemProperties(uint32_t index);
    SevenZipAbi::HRESULT OpenOutputFile();
    void DiscardOutputFile();
    void NoteWriteError(int error);
    void Diagnose(const QString& text);
    void DiagnoseFileError(const char* text, const QString& path);

    SevenZipAbi::CReferenceCount m_references;
    SevenZipAbi::CReference<SevenZipAbi::IInArchive> m_archive;
    QString m_outputFolder;  // absolute, ending with '/'
    CTaskControl& m_control; // of the thread that started the extraction
    FreeLibraryStringFunction m_freeString;
    QString* m_diagnostics;

    // The current item.
    QString m_itemPath;
    QString m_diskPath;
    bool m_isFolder = false;
    bool m_attributesDefined = false;
    uint32_t m_attributes = 0;
    bool m_timeDefined = false;
    timespec m_lastWrite{};
    bool m_extractMode = false;
    COutFileStream* m_outStream = nullptr; // one reference held while the item is written

    QVector<StoredFolder> m_folders;
    bool m_anItemFailed = false;
    int m_writeError = 0;
    ItemFailure m_firstFailure;
    ItemFailure m_unwritten;
    std::atomic<bool> m_passwordAsked{false};
};
