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
#include <unistd.h>
#include <vector>

namespace {

constexpr int kRunLimitMs = 120000;

// Reads the terminal's side until the program has closed its end (read then fails with EIO) or time is up.
QByteArray ReadTerminal(int terminal, const QDeadlineTimer& deadline) {
    QByteArray shown;
    char buffer[4096];
    while (!deadline.hasExpired()) {
        pollfd ready{terminal, POLLIN, 0};
        if (poll(&ready, 1, 200) <= 0)
            continue;
        const ssize_t bytes = read(terminal, buffer, sizeof buffer);
        if (bytes > 0)
            shown.append(buffer, bytes);
        else if (bytes < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    return shown;
}

} // namespace

QString UpdateRecordLine(const char* kind, const char* name, const char* path, const char* version, int status,
                         const char* key) {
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
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

QProcessEnvironment EnvironmentWithPassword(const QByteArray& password) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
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
    // Everything the child needs is made before the fork: after it, only async-signal-safe calls.
    std::vector<QByteArray> argumentBytes{QFile::encodeName(program)};
    for (const QString& argument : arguments)
        argumentBytes.push_back(argument.toLocal8Bit());
    std::vector<QByteArray> environmentBytes;
    for (const QString& entry : EnvironmentWithPassword(password).toStringList())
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
    int terminal = -1;
    const pid_t child = forkpty(&terminal, nullptr, nullptr, &size);
    if (child < 0)
        return CliRun();
    if (child == 0) {
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    const QDeadlineTimer deadline(kRunLimitMs);
    CliRun run;
    run.err = QString::fromUtf8(ReadTerminal(terminal, deadline));
    close(terminal);
    if (deadline.hasExpired())
        kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    if (!deadline.hasExpired() && WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    return run;
}
