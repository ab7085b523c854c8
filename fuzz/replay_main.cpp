// Runs a fuzz target's entry point over saved inputs without libFuzzer, for the test suite: the seeds and
// every input that once crashed, hung or leaked. A failed check aborts, which fails the test.

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

void RunInput(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qUtf8Printable(path));
        std::abort();
    }
    const QByteArray bytes = file.readAll();
    std::fprintf(stderr, "input %s\n", qUtf8Printable(path));
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
}

} // namespace

// Arguments: files, or folders whose files are all run. A folder that does not exist is no error (a target
// may have no saved findings), but running nothing at all is.
int main(int argc, char** argv) {
    LLVMFuzzerInitialize(&argc, &argv);
    int count = 0;
    for (int index = 1; index < argc; ++index) {
        const QString argument = QFile::decodeName(argv[index]);
        if (QFileInfo(argument).isFile()) {
            RunInput(argument);
            ++count;
            continue;
        }
        QDirIterator walk(argument, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (walk.hasNext()) {
            RunInput(walk.next());
            ++count;
        }
    }
    std::fprintf(stderr, "%d input(s) ran\n", count);
    return count > 0 ? 0 : 1;
}
