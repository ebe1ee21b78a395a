#include "platform/Process.h"
#include "platform/Clock.h"
#include "platform/Wait.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

namespace {
ProcessRunner g_runner;
}

void setProcessRunner(ProcessRunner runner) { g_runner = std::move(runner); }

ProcessResult runProcess(const QString &program, const QStringList &arguments, const QStringList &environment,
                         int timeoutMs)
{
    if (g_runner)
        return g_runner(program, arguments, environment, timeoutMs);
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &entry : environment) {
        const qsizetype eq = entry.indexOf(QLatin1Char('='));
        env.insert(entry.left(eq), entry.mid(eq + 1));
    }
    process.setProcessEnvironment(env);

    ResponsiveWait wait;
    bool timedOut = false;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &process, [&] {
        if (process.state() == QProcess::NotRunning)
            return;
        timedOut = true;
        process.kill();
    });
    int64_t endedAtUs = 0;
    // Something may keep the loop busy after the end (a window opened meanwhile): the
    // moment of the answer and the end of the time-out are taken here, not after the wait.
    QObject::connect(&process, &QProcess::finished, &process, [&] {
        endedAtUs = localClockUs();
        timer.stop();
        wait.finish();
    });
    QObject::connect(&process, &QProcess::errorOccurred, &process, [&wait](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            wait.finish();
    });
    process.start();
    timer.start(timeoutMs);
    wait.exec();
    timer.stop();

    ProcessResult result;
    result.started = process.error() != QProcess::FailedToStart;
    if (result.started && process.state() != QProcess::NotRunning) {
        // The loop was left early (the program is ending): do not leave the child behind.
        process.kill();
        process.waitForFinished(1000);
    }
    result.timedOut = timedOut;
    result.endedAtUs = endedAtUs;
    if (result.started && !timedOut && process.exitStatus() == QProcess::NormalExit)
        result.exitCode = process.exitCode();
    result.standardOutput = process.readAllStandardOutput();
    result.standardError = process.readAllStandardError();
    return result;
}
