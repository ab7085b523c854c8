#pragma once

#include <QByteArray>
#include <QString>

// Reading a web page as text over a login's web session (server/web_session.h).

class CWebSession;

// Decodes a page's UTF-8 bytes as they arrive, in chunks of about kChunkBytes. A chunk always ends at the
// end of a character, so no character is ever split between two chunks, however the bytes were cut into
// pieces on the way.
class CPageTextAssembler {
public:
    static constexpr qsizetype kChunkBytes = 1020;

    void Append(const QByteArray& piece);
    // Decodes what is left (a character cut off by the end of the data becomes a replacement character) and
    // gives the whole text.
    QString Finish();

private:
    // Where the chunk at the start of the pending bytes ends, or -1 while its last character may still go on
    // in bytes that have not arrived.
    qsizetype ChunkEnd() const;

    QByteArray m_pending;
    QString m_text;
};

// What a page's text was recognised as.
enum class PageCompleteness {
    Incomplete, // neither well-formed XML nor anything an HTML parse can make a page of
    Xml,        // a well-formed XML document; no HTML parse was tried
    Html,       // not XML, but the HTML reader can load it
};
PageCompleteness TestPageComplete(const QString& text);

// Empties page and fills it with the text of the page at address, read over web. A page whose text does not
// pass TestPageComplete is read again, up to five more times, 100 ms apart; the last text read is kept. True
// when the page was read to its end. False without a web session (page empty, errorText empty) or when the
// transfer failed: page then keeps the text read before the failure and errorText (when given) holds the
// transport's text for it, at most 255 characters, for the caller to show.
bool FetchPageText(CWebSession* web, const QString& address, QString& page, QString* errorText = nullptr);

// For tests: the pause between two reads of an incomplete page (100 ms).
void SetPageRetryPauseForTesting(int milliseconds);
