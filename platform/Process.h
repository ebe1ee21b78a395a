#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

struct ProcessResult {
    bool started = false;  // false: the program is missing or cannot be run
    bool timedOut = false; // killed after the time-out
    int exitCode = -1;     // when it ended by itself (-1 when killed by a signal)
    QByteArray standardOutput;
    QByteArray standardError;
};

// Runs a program through no shell, its standard input the null device, and waits
// for its end at most timeoutMs, responsively (the windows keep painting).
// environment: NAME=value entries added to the program's environment.
ProcessResult runProcess(const QString &program, const QStringList &arguments, const QStringList &environment,
                         int timeoutMs);

using ProcessRunner = std::function<ProcessResult(const QString &program, const QStringList &arguments,
                                                  const QStringList &environment, int timeoutMs)>;
// Tests replace the process start; pass an empty function to restore the real one.
void setProcessRunner(ProcessRunner runner);
