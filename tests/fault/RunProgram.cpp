/*
 * Runs one command in a forked child, collects its standard error through a pipe until end of file
 * or the deadline, then reaps it with wait4, whose usage figures fill the result. The argument and
 * environment arrays are built before the fork, so the child only makes system calls.
 */
#include "RunProgram.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

Measured runMeasured(const QStringList &command, const std::map<std::string, std::string> &environment,
                     int timeoutMs)
{
    Measured m;
    std::vector<QByteArray> argStore, envStore;
    for (const QString &a : command)
        argStore.push_back(a.toLocal8Bit());
    for (const auto &[k, v] : environment)
        envStore.push_back(QByteArray::fromStdString(k + "=" + v));
    // These pointers lead into the stores above, which must stay alive and unchanged until execve.
    std::vector<char *> argv, envp;
    for (QByteArray &a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (QByteArray &e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int err[2];
    // Close-on-exec drops the child's spare pipe ends; only the copy on descriptor 2 survives.
    if (::pipe2(err, O_CLOEXEC) != 0)
        return m;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(err[1], 2);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(err[1]);
    const auto deadline = start + std::chrono::milliseconds(timeoutMs);
    char buf[4096];
    for (;;) {
        // Truncated to whole milliseconds: 0.9 ms left counts as expired.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            ::kill(pid, SIGKILL);
            break;
        }
        pollfd p{err[0], POLLIN, 0};
        if (::poll(&p, 1, int(left)) <= 0)
            continue;
        const ssize_t n = ::read(err[0], buf, sizeof buf);
        if (n <= 0)
            break; // the child closed standard error: it has ended
        // Past 1 MiB the output is still read but dropped, so a chatty child never blocks on a
        // full pipe.
        if (m.standardError.size() < 1 << 20)
            m.standardError.append(buf, n);
    }
    ::close(err[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    m.wallMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // Microseconds are summed before dividing: 0.7 s user plus 0.6 s system gives 1300 ms.
    m.cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000LL
              + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
    m.peakRssKb = usage.ru_maxrss;
    m.endedByItself = WIFEXITED(status);
    // A failed execve shows up here as 127.
    m.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return m;
}
