/*
 * Gives the fuzz targets a throwaway folder tree, cuts the fuzzer's bytes into values, and aborts
 * the process when a check on the tree fails. PrepareFuzzEnvironment has to run first, since the
 * folder functions and the walk over the tree build on the g_sandbox it sets. A run then makes its
 * target folders, lets the code under test work, and has the tree searched for strays. CFuzzInput
 * reads front to back through one position, so the order of the calls decides what each byte
 * means.
 */
#include "fuzz_support.h"

#include "core/globals.h"
#include "platform/temp_folder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

namespace {

// Holds no trailing separator; CheckOnlyInside relies on that when it cuts size() + 1 characters
// to get a relative path.
QString g_sandbox;

void DiscardMessage(QtMsgType, const QMessageLogContext&, const QString&) {}

void MakePrivateFolder(const char* variable, const QString& folder) {
    QDir().mkpath(folder);
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv(variable, QFile::encodeName(folder));
}

// The folders the sandbox itself needs: the environment folders set up above.
bool IsEnvironmentEntry(const QString& relative) {
    static const QStringList kEnvironment = {QStringLiteral("tmp"), QStringLiteral("runtime"),
                                             QStringLiteral("config"), QStringLiteral("input")};
    const QString top = relative.section(QLatin1Char('/'), 0, 0);
    return kEnvironment.contains(top);
}

// With folder "s/one/out", the paths "s/one" and "s/one/out/a" pass, but "s/one/outer" does not,
// because the separator is part of the comparison.
bool IsInsideOrLeadsTo(const QString& path, const QString& folder) {
    return path == folder || path.startsWith(folder + QLatin1Char('/')) ||
           folder.startsWith(path + QLatin1Char('/'));
}

void CheckEntryBelowAllowedFolder(const QString& path) {
    struct stat info {};
    // lstat looks at a link itself; stat would report its target and the link would go unnoticed.
    if (lstat(QFile::encodeName(path).constData(), &info) != 0)
        return;
    if (S_ISLNK(info.st_mode))
        FuzzFailure(QStringLiteral("a symbolic link was made: ") + path);
    if (info.st_mode & (S_ISUID | S_ISGID | S_ISVTX))
        FuzzFailure(QStringLiteral("a special permission bit was set: ") + path);
}

} // namespace

void PrepareFuzzEnvironment() {
    qInstallMessageHandler(DiscardMessage);
    const QByteArray base = qgetenv("TMPDIR").isEmpty() ? QByteArray("/tmp") : qgetenv("TMPDIR");
    // mkdtemp writes the final name over the six X characters, so the pattern must be a writable
    // buffer.
    QByteArray pattern = base + "/zelka-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        std::exit(2);
    }
    g_sandbox = QFile::decodeName(pattern);
    MakePrivateFolder("TMPDIR", g_sandbox + QStringLiteral("/tmp"));
    MakePrivateFolder("XDG_RUNTIME_DIR", g_sandbox + QStringLiteral("/runtime"));
    MakePrivateFolder("XDG_CONFIG_HOME", g_sandbox + QStringLiteral("/config"));
    QDir().mkpath(g_sandbox + QStringLiteral("/input"));
    g_7zExePath.clear();
    g_7zDllPath.clear();
    // The sandbox goes when the fuzzer ends normally; a crash leaves it for a look.
    std::atexit([] { QDir(g_sandbox).removeRecursively(); });
}

QString FuzzSandbox() {
    return g_sandbox;
}

QString FreshTargetFolder(const QString& name) {
    // The depth keeps an escape visible: even "../../../../x" from here ends at the sandbox's top,
    // where CheckOnlyInside finds it.
    const QString folder = g_sandbox + QStringLiteral("/one/two/three/") + name;
    // Inputs share one process, so leftovers of one would otherwise be blamed on the next.
    QDir(folder).removeRecursively();
    if (!QDir().mkpath(folder))
        FuzzFailure(QStringLiteral("cannot make ") + folder);
    return folder;
}

void WriteFuzzFile(const QString& path, const uint8_t* data, size_t size) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(reinterpret_cast<const char*>(data), qint64(size)) != qint64(size))
        FuzzFailure(QStringLiteral("cannot write ") + path);
}

void CheckOnlyInside(const QStringList& allowedFolders) {
    QDirIterator walk(g_sandbox, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QString path = walk.next();
        const QString relative = path.mid(g_sandbox.size() + 1);
        if (IsEnvironmentEntry(relative))
            continue;
        bool allowed = false;
        for (const QString& folder : allowedFolders) {
            if (IsInsideOrLeadsTo(path, folder)) {
                allowed = true;
                if (path != folder && !folder.startsWith(path + QLatin1Char('/')))
                    CheckEntryBelowAllowedFolder(path);
            }
        }
        if (!allowed)
            FuzzFailure(QStringLiteral("written outside the allowed folders: ") + path);
    }
}

void CheckNoTemporaryFileLeft() {
    const QString folder = PrivateTempFolder();
    // Lists files only, so empty folders left behind pass.
    QDirIterator walk(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    if (walk.hasNext())
        FuzzFailure(QStringLiteral("a temporary file was left behind: ") + walk.next());
}

void FuzzFailure(const QString& message) {
    std::fprintf(stderr, "FUZZ FAILURE: %s\n", qUtf8Printable(message));
    std::abort();
}

uint8_t CFuzzInput::Byte() {
    return AtEnd() ? 0 : m_data[m_position++];
}

uint32_t CFuzzInput::Number32() {
    uint32_t value = 0;
    // Lowest byte first: 01 02 00 00 gives 513.
    for (int shift = 0; shift < 32; shift += 8)
        value |= uint32_t(Byte()) << shift;
    return value;
}

std::string CFuzzInput::Text(size_t maxLength) {
    // With maxLength 64, a length byte of 70 asks for 70 % 65 = 5 bytes. The next line shortens
    // that to what is left of the input.
    const size_t wanted = Byte() % (maxLength + 1);
    const size_t length = std::min(wanted, m_size - std::min(m_position, m_size));
    std::string text(reinterpret_cast<const char*>(m_data) + m_position, length);
    m_position += length;
    return text;
}
