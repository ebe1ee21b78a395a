#pragma once
// A daemon of a test, started as the first process of its own pid and mount
// namespace (unshare), with a private tmpfs on /run and on /dev/shm. Ending that
// first process ends everything the daemon started, and so does the end of the
// test process, even by a crash: nothing of it outlives the test.
// Only inside the test sandbox (a user namespace): start() refuses elsewhere.
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <sys/types.h>

// Waits up to timeoutMs for the child pid to end and reaps it; true when it is gone.
bool reapedWithin(pid_t pid, int timeoutMs);

class ContainedProcess {
public:
    ContainedProcess() = default;
    ~ContainedProcess() { stop(); }
    ContainedProcess(const ContainedProcess &) = delete;
    ContainedProcess &operator=(const ContainedProcess &) = delete;

    // Runs program with arguments in the test's environment without LD_PRELOAD,
    // plus extra (for the program only, not for unshare and the shell before it);
    // standard output and error are appended to logPath. False with errorString()
    // when it could not start.
    bool start(const QString &program, const QStringList &arguments, const QProcessEnvironment &extra,
               const QString &logPath);
    // Kills every process of the namespace and reaps them. Safe to call twice.
    void stop();
    // False once the namespace's first process has ended; reaps it then.
    bool isRunning();

    QString errorString() const { return m_error; }

private:
    pid_t m_pid = -1; // unshare, which waits for the namespace's first process
    QString m_error;
};
