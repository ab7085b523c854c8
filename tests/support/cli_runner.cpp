#include "support/cli_runner.h"

#include <QProcess>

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
