#include "support/test_support.h"

#include "core/program_folder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

QString g_testRoot;
QtMessageHandler g_testLogHandler = nullptr;
int g_unexpectedWarnings = 0;

// What the offscreen platform prints for window-system requests it cannot carry out (size hints on every
// show, raising a window, the keyboard grab of a popup). They say nothing about our code.
bool IsOffscreenPlatformNotice(const QString& message) {
    return message == QLatin1String("This plugin does not support propagateSizeHints()") ||
           message == QLatin1String("This plugin does not support raise()") ||
           message == QLatin1String("This plugin does not support grabbing the keyboard");
}

void CountUnexpectedWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (IsOffscreenPlatformNotice(message))
        return;
    // Only warnings and critical messages count, but every message that gets this far is passed on
    // to QtTest's handler, which prints it.
    if (type == QtWarningMsg || type == QtCriticalMsg)
        ++g_unexpectedWarnings;
    g_testLogHandler(type, context, message);
}

void SetFolderVariable(const char* name, const QString& folder) {
    QDir().mkpath(folder);
    // Access for the owner alone, as programs expect of XDG_RUNTIME_DIR.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv(name, QFile::encodeName(folder));
}

} // namespace

void PrepareTestEnvironment() {
    const QByteArray base = qgetenv("TMPDIR").isEmpty() ? QByteArray("/tmp") : qgetenv("TMPDIR");
    QByteArray pattern = base + "/zelka-test-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        std::exit(2);
    }
    g_testRoot = QFile::decodeName(pattern);
    SetFolderVariable("TMPDIR", g_testRoot + QStringLiteral("/tmp"));
    SetFolderVariable("XDG_RUNTIME_DIR", g_testRoot + QStringLiteral("/runtime"));
    SetFolderVariable("XDG_CONFIG_HOME", g_testRoot + QStringLiteral("/config"));
    SetFolderVariable("XDG_CACHE_HOME", g_testRoot + QStringLiteral("/cache"));
    SetFolderVariable("XDG_STATE_HOME", g_testRoot + QStringLiteral("/state"));
    // The machine's own system-wide settings are never a test's.
    SetFolderVariable("XDG_CONFIG_DIRS", g_testRoot + QStringLiteral("/config-system"));
    // The machine's own buses are never a test's: the service fixtures name buses of their own. (A desktop
    // session's bus would show the user the notifications of the tests' updates.)
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", UnservedBusAddress().toUtf8());
    qputenv("DBUS_SESSION_BUS_ADDRESS", UnservedBusAddress().toUtf8());
}

QString UnservedBusAddress() {
    return QStringLiteral("unix:path=") + g_testRoot + QStringLiteral("/no-bus-here");
}

int RunTestObject(QObject* test, int argc, char** argv) {
    QTest::qInit(test, argc, argv);
    g_testLogHandler = qInstallMessageHandler(CountUnexpectedWarnings);
    int result = QTest::qRun();
    QTest::qCleanup();
    qInstallMessageHandler(g_testLogHandler);
    if (g_unexpectedWarnings > 0) {
        std::fprintf(stderr, "FAIL: %d unexpected warning(s) were printed (see the QWARN lines above)\n",
                     g_unexpectedWarnings);
        // A count of failed tests is kept as it is; only a result of 0 is turned into 1.
        result = result == 0 ? 1 : result;
    }
    return result;
}

QString TestRootFolder() {
    return g_testRoot;
}

void RemoveTestEnvironment() {
    // QDir takes an empty path as the current directory, whose contents would be deleted without
    // this check.
    if (!g_testRoot.isEmpty())
        QDir(g_testRoot).removeRecursively();
}

void WriteTestFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray ReadTestFile(const QString& path) {
    QFile file(path);
    // A file that cannot be opened gives the same empty array as an empty file.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

QStringList Lines(std::initializer_list<const char*> lines) {
    QStringList list;
    for (const char* line : lines)
        list << QString::fromUtf8(line);
    return list;
}

QStringList TreeListing(const QString& folder) {
    QStringList paths;
    QDirIterator walk(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    while (walk.hasNext())
        paths.append(QDir(folder).relativeFilePath(walk.next()));
    paths.sort();
    return paths;
}

CSession SessionWithEmptyCard() {
    CSession session;
    session.userName = QStringLiteral("mechanic");
    session.password = QStringLiteral("wrench-1");
    session.token = QStringLiteral("tok-mechanic");
    session.memberId = 7;
    session.identity = kDealerIdentity;
    session.serialNumbers = QStringList{QStringLiteral("A1"), QStringLiteral("B2")};
    session.selectedSn = QStringLiteral("A1");
    session.packageLang = QStringLiteral("EN");
    const QString card = TestRootFolder() + QStringLiteral("/card");
    QDir(card).removeRecursively();
    if (QDir().mkpath(card))
        SetSdCardRoot(session, card);
    return session;
}
