/*
 * The package is built in memory in one pass: the members' bytes and their directory entries grow
 * in two buffers, joined at the end with the trailer once the directory's length is known.
 */
#include "package_writer.h"

namespace {

constexpr int kSizeFieldLength = 9;
constexpr int kDirectoryLengthFieldLength = 8;
constexpr int kTrailerTailLength = 32;

// A field of the given width: the text cut to it, or padded with zero bytes.
QByteArray Field(const QByteArray& text, int width) {
    return text.leftJustified(width, '\0', true);
}

} // namespace

QByteArray MultiFilePackageBytes(const QList<PackageMember>& members,
                                 const QByteArray& directoryLengthField) {
    QByteArray data;
    QByteArray directory;
    for (const PackageMember& member : members) {
        data += member.data;
        const QByteArray size =
            member.sizeField.isEmpty() ? QByteArray::number(member.data.size()) : member.sizeField;
        directory += Field(size, kSizeFieldLength) + Field(member.name, kPackageNameFieldLength);
    }
    // Null means unset here, so an empty but non-null field is written as eight zero bytes. Two
    // members give "64".
    const QByteArray length =
        directoryLengthField.isNull() ? QByteArray::number(directory.size()) : directoryLengthField;
    return data + directory + Field(length, kDirectoryLengthFieldLength) +
           QByteArray(kTrailerTailLength, 'T');
}
