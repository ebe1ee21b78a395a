#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

struct ProcessResult {
    bool started = false;  // false: the program is missing or cannot be run
    bool timedOut = false; // killed after the time-out
    int exitCode = -1;     // when it ended by itself (-1 when killed by a signal)
    QByteArray standardOutput;
    QByteArray standardError;
    // The local clock (localClockUs()) when the program ended; 0 when unknown.
    int64_t endedAtUs = 0;
};

// Runs a program through no shell, its standard input the null device, and waits
// for its end at most timeoutMs, responsively (the windows keep painting). The time-out
// counts only while the program runs: a wait that goes on after its end never turns
// into one.
// environment: NAME=value entries added to the program's environment.
ProcessResult runProcess(const QString &program, const QStringList &arguments, const QStringList &environment,
                         int timeoutMs);

using ProcessRunner = std::function<ProcessResult(const QString &program, const QStringList &arguments,
                                                  const QStringList &environment, int timeoutMs)>;
// Tests replace the process start; pass an empty function to restore the real one.
void setProcessRunner(ProcessRunner runner);
