#include "support/cli_runner.h"

#include "core/ui_strings.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kRunLimitMs = 120000;

} // namespace

QString UpdateRecordLine(const char* kind, const char* name, const char* path, const char* version,
                         int status, const char* key) {
    return QStringLiteral("%1\t%2\t%3\t%4\t%5\t%6")
        .arg(QString::fromLatin1(kind), QString::fromLatin1(name), QString::fromLatin1(path),
             QString::fromLatin1(version))
        .arg(status)
        .arg(LookupText(key));
}

bool ListedUpToDate(const QStringList& jsonRecords, const QString& brand) {
    for (const QString& line : jsonRecords) {
        const QJsonObject record = QJsonDocument::fromJson(line.toUtf8()).object();
        if (record.value(QStringLiteral("name")).toString() == brand)
            return !record.value(QStringLiteral("needsUpdate")).toBool(true);
    }
    return false;
}

QString FinalMessageLine(const CliRun& run) {
    const QStringList lines = run.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QString last = lines.isEmpty() ? QString() : lines.last();
    const QString prefix = QStringLiteral("zelka-update: ");
    return last.startsWith(prefix) ? last.mid(prefix.size()) : last;
}

QStringList OutputLines(const QByteArray& bytes) {
    QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
    // "a\nb\n" splits into "a", "b" and "", and the last is dropped. Only one is: "a\n\n" keeps an
    // empty second line.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

QProcessEnvironment EnvironmentWithPassword(const QByteArray& password) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Removed first, so that a password in the tester's own environment does not reach the program
    // when password is null. An empty password that is not null is still set.
    environment.remove(QStringLiteral("ZELKA_PASSWORD"));
    if (!password.isNull())
        environment.insert(QStringLiteral("ZELKA_PASSWORD"), QString::fromUtf8(password));
    return environment;
}

CliRun RunProgram(const QString& program, const QStringList& arguments, const QByteArray& password,
                  const QByteArray& input, const QProcessEnvironment& extraEnvironment) {
    QProcess process;
    QProcessEnvironment environment = EnvironmentWithPassword(password);
    environment.insert(extraEnvironment);
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    process.write(input);
    process.closeWriteChannel();
    CliRun run;
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.status = process.exitCode();
    run.out = OutputLines(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

CliRun RunProgramOnTerminal(const QString& program, const QStringList& arguments,
                            const QByteArray& password) {
    CTerminalSession session;
    CliRun run;
    if (!session.Start(program, arguments, EnvironmentWithPassword(password)))
        return run;
    run.status = session.Finish();
    run.err = session.Shown();
    return run;
}

CTerminalSession::~CTerminalSession() {
    if (m_child > 0) {
        kill(m_child, SIGKILL);
        waitpid(m_child, nullptr, 0);
    }
    if (m_terminal >= 0)
        close(m_terminal);
}

bool CTerminalSession::Start(const QString& program, const QStringList& arguments,
                             const QProcessEnvironment& environment) {
    // Everything the child needs is made before the fork: after it, only async-signal-safe calls.
    std::vector<QByteArray> argumentBytes{QFile::encodeName(program)};
    for (const QString& argument : arguments)
        argumentBytes.push_back(argument.toLocal8Bit());
    std::vector<QByteArray> environmentBytes;
    for (const QString& entry : environment.toStringList())
        environmentBytes.push_back(entry.toLocal8Bit());
    std::vector<char*> argv, envp;
    for (QByteArray& bytes : argumentBytes)
        argv.push_back(bytes.data());
    argv.push_back(nullptr);
    for (QByteArray& bytes : environmentBytes)
        envp.push_back(bytes.data());
    envp.push_back(nullptr);

    winsize size{};
    size.ws_row = 24;
    size.ws_col = 80;
    const pid_t child = forkpty(&m_terminal, nullptr, nullptr, &size);
    if (child < 0)
        return false;
    if (child == 0) {
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    m_child = child;
    return true;
}

// Reads what is there within waitMs; false once the program has closed its end (read fails with EIO).
bool CTerminalSession::ReadSome(int waitMs) {
    pollfd ready{m_terminal, POLLIN, 0};
    const int polled = poll(&ready, 1, waitMs);
    if (polled < 0)
        return errno == EINTR;
    if (polled == 0)
        return true;
    char buffer[4096];
    const ssize_t bytes = read(m_terminal, buffer, sizeof buffer);
    if (bytes > 0)
        m_shown.append(buffer, bytes);
    return bytes > 0 || (bytes < 0 && errno == EINTR);
}

bool CTerminalSession::WaitFor(const QString& text) {
    const QByteArray wanted = text.toUtf8();
    const QDeadlineTimer deadline(kRunLimitMs);
    while (!m_shown.contains(wanted) && !deadline.hasExpired()) {
        if (!ReadSome(200))
            break;
    }
    return m_shown.contains(wanted);
}

void CTerminalSession::Type(const QByteArray& keys) {
    qsizetype written = 0;
    while (written < keys.size()) {
        const ssize_t bytes = write(m_terminal, keys.constData() + written, size_t(keys.size() - written));
        if (bytes < 0 && errno == EINTR)
            continue;
        if (bytes <= 0)
            return;
        written += bytes;
    }
}

bool CTerminalSession::Echoes() const {
    termios settings{};
    return tcgetattr(m_terminal, &settings) == 0 && (settings.c_lflag & ECHO) != 0;
}

int CTerminalSession::Finish() {
    const QDeadlineTimer deadline(kRunLimitMs);
    while (!deadline.hasExpired() && ReadSome(200)) {
    }
    if (deadline.hasExpired())
        kill(m_child, SIGKILL);
    int status = 0;
    waitpid(m_child, &status, 0);
    m_child = -1;
    return !deadline.hasExpired() && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
