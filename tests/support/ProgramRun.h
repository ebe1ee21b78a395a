#pragma once
#include "support/ClockCall.h"
#include "support/Namespace.h"
#include "support/RunResult.h"
// Runs the built program the way a user, cron, the autostart entry or a desktop would:
// own settings folder, stand-in `net` on PATH, clock calls recorded instead of made.
// The one way the tests start the program.
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <optional>
#include <vector>

class ProgramRun {
public:
    ProgramRun();
    ~ProgramRun();

    bool isValid() const { return m_dir.isValid(); }
    QString configDir() const;
    QString iniPath() const;
    void writeIni(const QByteArray &text) const;
    QByteArray readIni() const;
    // The value of key in section of quorvel.ini as the program reads it; nothing when
    // it is missing.
    std::optional<QString> iniValue(const QString &section, const QString &key) const;

    // Settings for the next start.
    QString program;                       // empty: the built program
    bool recordClock = true;               // preload the recorder; false: the kernel's own answer
    QString qpaPlatform;                   // empty: no display at all
    QStringList hostsLines;                // non-empty: a private /etc/hosts with these lines
    QStringList resolvConfLines;           // non-empty: a private /etc/resolv.conf with these lines
    bool readOnlyConfig = false;           // the settings folder readable but not writable
    QString trustStore;                    // non-empty: this file over the system's CA bundle
    // The D-Bus buses the program sees; empty: a socket that does not exist (never the machine's own).
    QString systemBusAddress;
    QString sessionBusAddress;
    QProcessEnvironment extraEnvironment;  // added last, over all else, e.g. DISPLAY
    // Standard error into a file rather than a pipe, for a program that writes much of it
    // (WAYLAND_DEBUG) while the test reads it only at the end.
    bool standardErrorToFile = false;
    enum class Net {
        StandIn, // tests/support/net, recording its arguments
        Samba,   // Samba's own net (samba-common-bin)
        Missing, // none on PATH, which then holds only the program's own bin folder
    };
    Net net = Net::StandIn;

    // Starts the program, waits at most timeoutMs for its end, kills it after that.
    RunResult run(const QStringList &arguments, int timeoutMs = 30000);
    // Starts it without waiting; the process ends with this object at the latest.
    QProcess &start(const QStringList &arguments);
    bool running();
    // Everything the program started last wrote on standard error so far.
    QString standardError();
    // Asks the program to end (SIGTERM), and kills it when it does not.
    void stop();

    std::vector<ClockCall> clockCalls() const;
    // The arguments the stand-in net received, once it has run (waits up to waitMs).
    std::optional<QStringList> netArguments(int waitMs) const;
    // How often the stand-in net has started so far.
    int netRuns() const;
    // A file whose existence would show that a shell ran some text.
    QString canaryPath() const;

private:
    QProcessEnvironment environment() const;
    void prepare(QProcess &process, const QStringList &arguments) const;

    QString standardErrorPath() const;

    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_standardError; // read from the pipe so far
};

long long wallClockMs();
