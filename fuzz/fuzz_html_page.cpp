// Feeds pages to the page reader the way the account page arrives: bytes cut into pieces of the input's
// choosing, put together as text, tested for completeness, loaded, and searched by id and by tag name.
// Whatever the page, the reader must not crash, hang or leak.

#include "fuzz_support.h"

#include "server/html_page.h"
#include "server/page_text.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    PrepareFuzzEnvironment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first byte chooses how the page is cut into pieces on its way in.
    const qsizetype pieceBytes = size > 0 ? 1 + data[0] * 8 : 1;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    CPageTextAssembler assembler;
    for (qsizetype start = 1; start < bytes.size(); start += pieceBytes)
        assembler.Append(bytes.mid(start, pieceBytes));
    const QString page = assembler.Finish();
    TestPageComplete(page);

    CHtmlReader reader;
    reader.Load(page);
    for (const char* id : {"id_contact", "id_address", "id_email", "id_tel"})
        reader.GetElementById(QLatin1String(id))->GetAttribute(QStringLiteral("value"));
    const auto inputs = reader.GetElementsByTagName(QStringLiteral("input"));
    for (int index = -1; index <= inputs->Count(); ++index)
        inputs->Item(index)->GetAttribute(QStringLiteral("VALUE"));
    return 0;
}
