// zelka-make-package OUTPUT FILE...
// Writes a multi-file package holding the files as members, each under its own file name (at most 23 bytes).
// A member whose name holds ".7z" is extracted as a 7z archive when the package is installed.

#include "package_writer.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace {

bool ReadMember(const char* path, PackageMember& member) {
    QFile file(QFile::decodeName(path));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", path);
        return false;
    }
    member.name = QFile::encodeName(QFileInfo(file.fileName()).fileName());
    if (member.name.size() > kPackageNameFieldLength) {
        std::fprintf(stderr, "member name longer than %d bytes: %s\n", kPackageNameFieldLength,
                     member.name.constData());
        return false;
    }
    member.data = file.readAll();
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s OUTPUT FILE...\n", argv[0]);
        return 2;
    }
    QList<PackageMember> members;
    for (int i = 2; i < argc; ++i) {
        PackageMember member;
        if (!ReadMember(argv[i], member))
            return 1;
        members.append(member);
    }
    QFile output(QFile::decodeName(argv[1]));
    const QByteArray bytes = MultiFilePackageBytes(members);
    if (!output.open(QIODevice::WriteOnly | QIODevice::Truncate) || output.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
