#include "platform/process.h"

#include "platform/task_control.h"

#include <QFile>

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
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

// The signals that end the program, and SIGUSR2, which wakes the signal thread when the program ends and
// means nothing otherwise.
sigset_t WaitedSignals() {
    sigset_t signalSet;
    sigemptyset(&signalSet);
    for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGUSR2})
        sigaddset(&signalSet, number);
    return signalSet;
}

// How often a wait for a child looks at the task's control: a child's end cannot be waited for together
// with a stop request.
constexpr std::chrono::milliseconds kChildPollInterval(50);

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

// Waits for the child as the calling thread's task allows: a paused task's child is held still (SIGSTOP)
// until the task goes on, and a stopped task's child is ended.
int WaitForExitUnderControl(pid_t child) {
    CTaskControl& control = TaskControlOfThisThread();
    for (;;) {
        int status = 0;
        const pid_t result = waitpid(child, &status, WNOHANG);
        if (result == child)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (result < 0 && errno != EINTR)
            return -1;
        if (control.IsPaused() && !control.StopRequested()) {
            kill(child, SIGSTOP);
            control.Proceed();
            kill(child, SIGCONT);
        }
        if (!control.WaitFor(kChildPollInterval)) {
            kill(child, SIGKILL);
            WaitForExit(child);
            return -1;
        }
    }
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
    // The child starts as a program started from a shell would: no signal blocked, none ignored (both
    // programs block their end signals for their signal thread and ignore SIGPIPE).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signalSet;
    sigemptyset(&signalSet);
    posix_spawnattr_setsigmask(&attributes, &signalSet);
    for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        sigaddset(&signalSet, number);
    posix_spawnattr_setsigdefault(&attributes, &signalSet);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t child = 0;
    const int error =
        posix_spawn(&child, argv.pointers[0], &actions, &attributes, argv.pointers.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        return -1;
    return WaitForExitUnderControl(child);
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

void CStopSignals::BlockInEveryThread() {
    const sigset_t signalSet = WaitedSignals();
    pthread_sigmask(SIG_BLOCK, &signalSet, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

CStopSignals::CStopSignals(std::function<void()> onStop) : m_onStop(std::move(onStop)) {
    // The thread starts with the signals blocked whatever the caller's mask, so that the wake at the end
    // never meets a thread that would die of it.
    const sigset_t signalSet = WaitedSignals();
    sigset_t callerMask;
    pthread_sigmask(SIG_BLOCK, &signalSet, &callerMask);
    // A plain thread, not a CWorker: it runs no task that could be paused or stopped, and waits in sigwait
    // from before the first worker starts until the program ends.
    m_thread = std::thread([this] { Wait(); });
    pthread_sigmask(SIG_SETMASK, &callerMask, nullptr);
}

CStopSignals::~CStopSignals() {
    m_ending = true;
    pthread_kill(m_thread.native_handle(), SIGUSR2);
    m_thread.join();
}

void CStopSignals::Wait() {
    const sigset_t signalSet = WaitedSignals();
    for (;;) {
        int number = 0;
        if (sigwait(&signalSet, &number) != 0)
            continue;
        if (number == SIGUSR2) {
            if (m_ending)
                return;
            continue;
        }
        if (m_received.load() != 0)
            _exit(128 + number);
        m_received = number;
        RequestStopOfEveryTask();
        if (m_onStop)
            m_onStop();
    }
}
