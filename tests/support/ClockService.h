#pragma once
// The system's clock service for end-to-end tests: the real systemd-timedated on a
// private system bus (dbus-daemon with the distribution's system bus policy), in
// a pid and mount namespace of its own with a private /run. A stand-in for the
// service manager tells timedated whether automatic time synchronisation runs.
// timedated's clock calls are recorded (clock_recorder.c preloaded), never made.
// Everything runs as the sandbox's uid 0, so timedated asks no polkit.
// Only inside the test sandbox (a user namespace): start() refuses elsewhere.
#include "support/ClockCall.h"
#include "support/ContainedProcess.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <vector>

class ClockService {
public:
    enum class Mode {
        Timedated,      // org.freedesktop.timedate1 is started on the first call to it
        NoClockService, // the bus runs, nothing provides org.freedesktop.timedate1: ServiceUnknown
    };

    // One call of busctl on the private bus.
    struct BusReply {
        int exitCode = -1;
        QString output;
        QString error;
    };

    // One call of org.freedesktop.timedate1.SetTime as it crossed the bus.
    struct SetTimeCall {
        qint64 usec = 0;
        bool relative = false;
        bool interactive = false;     // the method's own argument
        bool allowsInteraction = false; // the message's ALLOW_INTERACTIVE_AUTHORIZATION flag
    };

    ClockService() = default;
    ~ClockService() { stop(); }
    ClockService(const ClockService &) = delete;
    ClockService &operator=(const ClockService &) = delete;

    // systemd-timedated's path; empty when it is not installed.
    static QString timedatedExecutable();
    // An address where no bus listens: for the case "no system bus at all".
    static QString missingBusAddress();

    // Starts the bus and the stand-in, then (Timedated) starts timedated through
    // the bus and checks that it reports automaticSync. At most timeoutMs. On
    // false, errorString() says why and nothing is left running.
    bool start(Mode mode = Mode::Timedated, bool automaticSync = false, int timeoutMs = 20000);
    // Ends the bus, timedated and the stand-in; all are reaped. Safe to call twice.
    void stop();
    bool isRunning() { return m_process.isRunning(); }

    // Turns the time synchronisation unit on or off; timedated asks at each SetTime
    // and then refuses with org.freedesktop.timedate1.AutomaticTimeSyncEnabled.
    bool setAutomaticSync(bool on);

    // DBUS_SYSTEM_BUS_ADDRESS for the program under test.
    QString address() const;
    // The unit listed in /run/systemd/ntp-units.d/00-test.list.
    static QString ntpUnit() { return QStringLiteral("quorvel-test-ntp.service"); }
    // The clock changes timedated made, oldest first.
    std::vector<ClockCall> clockCalls() const;
    // busctl --address=address() arguments..., e.g. {"call", "org.freedesktop.timedate1", ...}.
    BusReply busctl(const QStringList &arguments, int timeoutMs = 10000) const;
    // Records every SetTime call to the clock service from now on (dbus-monitor on the
    // bus); false with errorString() when the monitor does not come up.
    bool recordSetTimeCalls(int timeoutMs = 10000);
    // The monitor is a process of its own and may write a call a moment after the bus
    // delivered it: waits up to timeoutMs for at least `expected` calls.
    std::vector<SetTimeCall> setTimeCalls(size_t expected = 1, int timeoutMs = 5000) const;
    // What dbus-daemon, timedated (its log goes to the console) and the stand-in wrote.
    QString log() const;
    QString errorString() const { return m_error; }

private:
    bool fail(QString why);
    bool writeFile(const QString &name, const QByteArray &content) const;
    bool writeBusConfig();
    bool waitFor(const QStringList &arguments, const QString &expected, int timeoutMs);

    // The captured SetTime messages, to any destination.
    std::vector<SetTimeCall> capturedCalls(const QString &destination) const;

    QTemporaryDir m_dir;
    ContainedProcess m_process;
    QProcess m_monitor;
    QString m_error;
};
