#include "server/page_text.h"

#include "server/html_page.h"
#include "server/web_session.h"

#include <libxml/parser.h>

#include <QThread>

#include <atomic>

namespace {

// A UTF-8 character has at most three bytes after its first one.
constexpr qsizetype kMaxContinuationBytes = 3;
constexpr int kPageRetries = 5;
constexpr qsizetype kMaxErrorTextLength = 255;

std::atomic<int> g_retryPauseMs{100};

bool IsContinuationByte(char byte) {
    // The top two bits of a continuation byte are 10: 0xA9 passes, while 0x41 and the lead byte
    // 0xC3 do not.
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

bool IsWellFormedXml(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    xmlDocPtr document = xmlReadMemory(bytes.constData(), int(bytes.size()), "page.xml", "UTF-8",
                                       XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!document)
        return false;
    xmlFreeDoc(document);
    return true;
}

// One read of the page. False when the transfer failed; text then holds what arrived before.
bool ReadPageOnce(CWebSession& web, const QString& address, QString& text, QString& errorText) {
    CPageTextAssembler assembler;
    const bool read = web.Read(
        address,
        [&assembler](const QByteArray& piece) {
            assembler.Append(piece);
            return true;
        },
        &errorText);
    text = assembler.Finish();
    return read;
}

} // namespace

qsizetype CPageTextAssembler::ChunkEnd() const {
    // Needs more than kChunkBytes pending. A three-byte character starting at offset 1019 ends the
    // chunk at 1022: with 1021 or 1022 bytes pending the answer is -1, with 1023 it is 1022. After
    // three continuation bytes the chunk is cut anyway, so malformed bytes cannot hold it back for
    // ever.
    qsizetype end = kChunkBytes;
    while (end < m_pending.size() && end - kChunkBytes < kMaxContinuationBytes &&
           IsContinuationByte(m_pending[end]))
        ++end;
    const bool characterMayGoOn = end == m_pending.size() && end - kChunkBytes < kMaxContinuationBytes;
    return characterMayGoOn ? -1 : end;
}

void CPageTextAssembler::Append(const QByteArray& piece) {
    m_pending += piece;
    while (m_pending.size() > kChunkBytes) {
        const qsizetype end = ChunkEnd();
        if (end < 0)
            return;
        // Each chunk is decoded on its own with no state carried over, so it must end where a
        // character ends.
        m_text += QString::fromUtf8(m_pending.constData(), end);
        m_pending.remove(0, end);
    }
}

QString CPageTextAssembler::Finish() {
    m_text += QString::fromUtf8(m_pending);
    m_pending.clear();
    return m_text;
}

PageCompleteness TestPageComplete(const QString& text) {
    if (IsWellFormedXml(text))
        return PageCompleteness::Xml;
    CHtmlReader reader;
    return reader.Load(text) ? PageCompleteness::Html : PageCompleteness::Incomplete;
}

bool FetchPageText(CWebSession* web, const QString& address, QString& page, QString* errorText) {
    page.clear();
    if (errorText)
        errorText->clear();
    if (!web)
        return false;
    // A transfer that ended cleanly has no more bytes to give, so reading an incomplete page again means
    // asking for it again.
    for (int attempt = 0;; ++attempt) {
        QString error;
        if (!ReadPageOnce(*web, address, page, error)) {
            if (errorText)
                *errorText = error.left(kMaxErrorTextLength);
            return false;
        }
        if (attempt == kPageRetries || TestPageComplete(page) != PageCompleteness::Incomplete)
            return true;
        QThread::msleep(g_retryPauseMs);
    }
}

void SetPageRetryPauseForTesting(int milliseconds) {
    g_retryPauseMs = milliseconds;
}
