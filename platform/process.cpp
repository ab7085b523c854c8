#include "platform/process.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// Keeps the encoded arguments alive for the argv pointers built from them.
struct ArgumentVector {
    explicit ArgumentVector(const QStringList& arguments) {
        for (const QString& argument : arguments)
            encoded.push_back(QFile::encodeName(argument));
        for (QByteArray& argument : encoded)
            pointers.push_back(argument.data());
        pointers.push_back(nullptr);
    }
    std::vector<QByteArray> encoded;
    std::vector<char*> pointers;
};

int WaitForExit(pid_t child) {
    int status = 0;
    pid_t result;
    do {
        result = waitpid(child, &status, 0);
    } while (result < 0 && errno == EINTR);
    if (result < 0)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

int RunProcessAndWait(const QStringList& arguments) {
    if (arguments.isEmpty() || arguments.first().isEmpty())
        return -1;
    ArgumentVector argv(arguments);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int error = posix_spawn(&child, argv.pointers[0], &actions, nullptr, argv.pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        return -1;
    return WaitForExit(child);
}

bool StartDetachedProcess(const QStringList& arguments) {
    if (arguments.isEmpty() || arguments.first().isEmpty())
        return false;
    ArgumentVector argv(arguments);
    if (access(argv.pointers[0], X_OK) != 0)
        return false;
    // Fork twice: the grandchild runs the program and is adopted by init, so it never stays a zombie of ours.
    // Between fork and exec only async-signal-safe calls are made.
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        setsid();
        const pid_t grandchild = fork();
        if (grandchild != 0)
            _exit(grandchild < 0 ? 1 : 0);
        const int devNull = open("/dev/null", O_RDWR);
        if (devNull >= 0) {
            dup2(devNull, 0);
            dup2(devNull, 1);
            dup2(devNull, 2);
        }
        execv(argv.pointers[0], argv.pointers.data());
        _exit(127);
    }
    return WaitForExit(child) == 0;
}

QString RunningProgramPath() {
    std::vector<char> buffer(PATH_MAX);
    for (;;) {
        const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0)
            return QString();
        if (size_t(length) < buffer.size())
            return QFile::decodeName(QByteArray(buffer.data(), length));
        buffer.resize(buffer.size() * 2);
    }
}
