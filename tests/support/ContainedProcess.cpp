#include "support/ContainedProcess.h"
#include "support/Namespace.h"

#include <QFile>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

// Private /run and /dev/shm: what the daemon writes there (Samba's caches,
// libfaketime's shared memory named after pids that repeat in every namespace)
// meets nothing of another test and vanishes with the namespace. The daemon's own
// variables (its preloads above all) are set by env only after the mounts.
const char kInit[] = "mount -t tmpfs -o mode=0755 tmpfs /run && mount -t tmpfs -o mode=1777 tmpfs /dev/shm "
                     "&& exec /usr/bin/env \"$@\"";

// The process unshare forked: the first one of the new pid namespace.
pid_t firstChild(pid_t pid)
{
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    if (!children.open(QIODevice::ReadOnly))
        return -1;
    bool ok = false;
    const pid_t child = children.readAll().simplified().split(' ').value(0).toInt(&ok);
    return ok ? child : -1;
}

} // namespace

bool ContainedProcess::start(const QString &program, const QStringList &arguments, const QProcessEnvironment &extra,
                             const QString &logPath)
{
    stop();
    m_error.clear();
    if (!insideUserNamespace()) {
        m_error = QStringLiteral("refusing to start %1 outside a user namespace; run the test through tests/support/sandbox.sh")
                      .arg(program);
        return false;
    }

    // Everything the child needs is made before the fork.
    std::vector<QByteArray> args{"unshare", "--pid", "--fork", "--kill-child", "--mount", "--mount-proc",
                                 "--", "/bin/sh", "-c", kInit, "sh"};
    for (const QString &entry : extra.toStringList())
        args.push_back(entry.toLocal8Bit());
    args.push_back(QFile::encodeName(program));
    for (const QString &a : arguments)
        args.push_back(a.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // The test's own preloads are not the daemon's business.
    QProcessEnvironment inherited = QProcessEnvironment::systemEnvironment();
    inherited.remove(QStringLiteral("LD_PRELOAD"));
    std::vector<QByteArray> env;
    for (const QString &entry : inherited.toStringList())
        env.push_back(entry.toLocal8Bit());
    std::vector<char *> envp;
    for (QByteArray &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    const QByteArray log = QFile::encodeName(logPath);
    const int logFd = ::open(log.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const int nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (logFd < 0 || nullFd < 0) {
        if (logFd >= 0)
            ::close(logFd);
        if (nullFd >= 0)
            ::close(nullFd);
        m_error = QStringLiteral("cannot open the log file ") + logPath;
        return false;
    }
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        // unshare dies with the test process, and --kill-child takes the namespace along.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        ::dup2(nullFd, 0);
        ::dup2(logFd, 1);
        ::dup2(logFd, 2);
        // Nothing of the test's own: a daemon holding the pipe of ctest or of a
        // death test would keep its reader waiting.
        ::close_range(3, ~0U, 0);
        ::execvpe("unshare", argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(logFd);
    ::close(nullFd);
    if (child < 0) {
        m_error = QStringLiteral("fork failed: ") + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    m_pid = child;
    return true;
}

bool ContainedProcess::isRunning()
{
    if (m_pid <= 0)
        return false;
    if (::waitpid(m_pid, nullptr, WNOHANG) == 0)
        return true;
    m_pid = -1;
    return false;
}

void ContainedProcess::stop()
{
    if (m_pid <= 0)
        return;
    // The kernel ends a pid namespace's other processes with its first one, and
    // that one is reaped only after them: unshare's end then means all are gone.
    const pid_t first = firstChild(m_pid);
    if (first > 0)
        ::kill(first, SIGKILL);
    if (first <= 0 || !reapedWithin(m_pid, 5000)) {
        ::kill(m_pid, SIGKILL);
        reapedWithin(m_pid, 5000);
    }
    m_pid = -1;
}

bool reapedWithin(pid_t pid, int timeoutMs)
{
    const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD))
            return true;
        if (Clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
