// Drives the installer for bench/install_bench.sh:
//   zelka-bench-install extract ARCHIVE FOLDER        in-process extraction
//   zelka-bench-install install PACKAGE FOLDER        Install7Z
//   zelka-bench-install make-package PACKAGE FILE...  writes a multi-file package of the files
// The first two print "ok=<0|1> seconds=<s> peak_kib=<own peak> children_peak_kib=<peak of the tools run>".

#include "core/globals.h"
#include "core/startup.h"
#include "install/archive_extraction.h"
#include "install/package_installer.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <cstring>
#include <sys/resource.h>

namespace {

long PeakKib(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_maxrss;
}

QByteArray Field(const QByteArray& text, int width) {
    return text.leftJustified(width, '\0', true);
}

// Copies each file into the package through a small buffer, then writes the directory and the trailer.
int MakePackage(const QString& packagePath, const QStringList& files) {
    QFile package(packagePath);
    if (!package.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 1;
    QByteArray directory;
    QByteArray buffer(1 << 20, '\0');
    for (const QString& path : files) {
        QFile member(path);
        if (!member.open(QIODevice::ReadOnly))
            return 1;
        for (qint64 count; (count = member.read(buffer.data(), buffer.size())) > 0;) {
            if (package.write(buffer.constData(), count) != count)
                return 1;
        }
        directory += Field(QByteArray::number(member.size()), 9) +
                     Field(QFile::encodeName(QFileInfo(path).fileName()), 23);
    }
    const QByteArray trailer = Field(QByteArray::number(directory.size()), 8) + QByteArray(32, ' ');
    return package.write(directory + trailer) == directory.size() + trailer.size() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s extract|install|make-package PATH FOLDER|FILE...\n", argv[0]);
        return 2;
    }
    const QString command = QString::fromLocal8Bit(argv[1]);
    const QString first = QFile::decodeName(argv[2]);
    if (command == QLatin1String("make-package")) {
        QStringList files;
        for (int i = 3; i < argc; ++i)
            files.append(QFile::decodeName(argv[i]));
        return MakePackage(first, files);
    }
    Locate7Zip();
    const QString folder = QFile::decodeName(argv[3]);
    QElapsedTimer timer;
    timer.start();
    bool ok = false;
    if (command == QLatin1String("extract"))
        ok = Extract7zWithLibrary(first, folder).result.Succeeded();
    else if (command == QLatin1String("install"))
        ok = Install7Z(folder, first).Succeeded();
    else
        return 2;
    std::printf("ok=%d seconds=%.3f peak_kib=%ld children_peak_kib=%ld\n", ok ? 1 : 0,
                timer.nsecsElapsed() / 1e9, PeakKib(RUSAGE_SELF), PeakKib(RUSAGE_CHILDREN));
    return ok ? 0 : 1;
}
