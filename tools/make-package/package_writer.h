#pragma once

#include <QByteArray>
#include <QList>

// Writes multi-file packages: the members' bytes back to back, then a directory of one 32-byte entry per
// member (the size as a decimal text in 9 bytes, the name in 23, both padded with zero bytes), then a 40-byte
// trailer (the directory's length as a decimal text in 8 bytes, then 32 bytes the installer does not read).
// Members whose name holds ".7z" are extracted as 7z archives when installed; the others are written as
// they are under their name.

struct PackageMember {
    QByteArray name;
    QByteArray data;
    // Written in place of the data's length when set, so that tests can make packages that lie about it.
    QByteArray sizeField;
};

inline constexpr int kPackageNameFieldLength = 23;

// The package's bytes. directoryLengthField, when set, is written in place of the directory's real length.
QByteArray MultiFilePackageBytes(const QList<PackageMember>& members,
                                 const QByteArray& directoryLengthField = QByteArray());
