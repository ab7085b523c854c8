#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

QString g_testRoot;
QtMessageHandler g_previousHandler = nullptr;

void FailOnWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // The offscreen platform prints this on every show; it says nothing about our code.
    if (message.contains(QLatin1String("This plugin does not support propagateSizeHints()")))
        return;
    if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg) {
        std::fprintf(stderr, "Unexpected warning: %s\n", qPrintable(message));
        g_previousHandler(type, context, message);
        QTest::qFail("Unexpected warning (see above)", context.file ? context.file : "", context.line);
        return;
    }
    g_previousHandler(type, context, message);
}

void SetFolderVariable(const char* name, const QString& folder) {
    QDir().mkpath(folder);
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
    g_previousHandler = qInstallMessageHandler(FailOnWarnings);
}

QString TestRootFolder() {
    return g_testRoot;
}

void RemoveTestEnvironment() {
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
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}
