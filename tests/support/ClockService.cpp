#include "support/ClockService.h"
#include "support/Namespace.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThread>

#ifndef QUORVEL_CLOCK_RECORDER
#define QUORVEL_CLOCK_RECORDER "" // start() then says it is missing
#endif

namespace {

const QString kDistributionBusConfig = QStringLiteral("/usr/share/dbus-1/system.conf");
const char kSocket[] = "system_bus_socket";
const char kStateFile[] = "ntp-unit-state";
const char kClockCalls[] = "clock-calls";
const char kLog[] = "clock-service.log";

} // namespace

QString ClockService::timedatedExecutable()
{
    for (const char *path : {"/lib/systemd/systemd-timedated", "/usr/lib/systemd/systemd-timedated"}) {
        if (QFileInfo(QLatin1String(path)).isExecutable())
            return QLatin1String(path);
    }
    return {};
}

QString ClockService::missingBusAddress()
{
    return QStringLiteral("unix:path=/nonexistent/quorvel-test/system_bus_socket");
}

QString ClockService::address() const
{
    return QStringLiteral("unix:path=") + m_dir.filePath(QLatin1String(kSocket));
}

std::vector<ClockCall> ClockService::clockCalls() const
{
    return readClockCalls(m_dir.filePath(QLatin1String(kClockCalls)));
}

QString ClockService::log() const
{
    QFile file(m_dir.filePath(QLatin1String(kLog)));
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
}

bool ClockService::fail(QString why)
{
    stop();
    const QString text = log().trimmed();
    m_error = text.isEmpty() ? why : why + QStringLiteral("\nclock service log:\n") + text;
    return false;
}

bool ClockService::writeFile(const QString &name, const QByteArray &content) const
{
    // Renamed into place: the stand-in may be reading the state file right now.
    QSaveFile file(m_dir.filePath(name));
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.commit();
}

// The distribution's system bus configuration with its policies (system.d), but
// for this bus: no change of user, no setuid activation helper, only our services.
bool ClockService::writeBusConfig()
{
    QFile original(kDistributionBusConfig);
    if (!original.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("cannot read ") + kDistributionBusConfig + QStringLiteral(" (dbus-daemon not installed?)");
        return false;
    }
    QString config = QString::fromUtf8(original.readAll());
    const QRegularExpression::PatternOption dot = QRegularExpression::DotMatchesEverythingOption;
    // The user to switch to, the setuid helper, and included files that could bring them back.
    for (const char *element : {"user", "servicehelper", "include"})
        config.remove(QRegularExpression(QStringLiteral("<%1(\\s[^>]*)?>.*?</%1>").arg(QLatin1String(element)), dot));
    config.remove(QStringLiteral("<standard_system_servicedirs/>"));
    // Relative policy folders are relative to the original file.
    const QString base = QFileInfo(kDistributionBusConfig).absolutePath() + QLatin1Char('/');
    config.replace(QRegularExpression(QStringLiteral("<includedir>(?!/)")), QStringLiteral("<includedir>") + base);
    if (!config.contains(QStringLiteral("</busconfig>")) || !config.contains(QStringLiteral("<policy"))) {
        m_error = kDistributionBusConfig + QStringLiteral(" does not look like a bus configuration");
        return false;
    }
    config.replace(QStringLiteral("</busconfig>"),
                   QStringLiteral("  <servicedir>%1</servicedir>\n</busconfig>").arg(m_dir.filePath(QStringLiteral("services"))));
    return writeFile(QStringLiteral("system.conf"), config.toUtf8());
}

bool ClockService::setAutomaticSync(bool on)
{
    return writeFile(QLatin1String(kStateFile), on ? "active\n" : "inactive\n");
}

ClockService::BusReply ClockService::busctl(const QStringList &arguments, int timeoutMs) const
{
    BusReply reply;
    QProcess process;
    process.setProgram(QStringLiteral("busctl"));
    process.setArguments(QStringList{QStringLiteral("--address=") + address()} + arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(5000);
        reply.error = QStringLiteral("busctl did not end: ") + process.errorString();
        return reply;
    }
    reply.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    reply.output = QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
    reply.error = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    return reply;
}

bool ClockService::waitFor(const QStringList &arguments, const QString &expected, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        const BusReply reply = busctl(arguments, static_cast<int>(qMax<qint64>(deadline.remainingTime(), 1000)));
        if (reply.exitCode == 0 && reply.output == expected)
            return true;
        if (deadline.hasExpired() || !m_process.isRunning()) {
            m_error = QStringLiteral("busctl %1: expected \"%2\", got \"%3\" %4")
                          .arg(arguments.join(QLatin1Char(' ')), expected, reply.output, reply.error);
            return false;
        }
        QThread::msleep(50);
    }
}

bool ClockService::start(Mode mode, bool automaticSync, int timeoutMs)
{
    stop();
    m_error.clear();
    const QDeadlineTimer deadline(timeoutMs);
    if (!insideUserNamespace())
        return fail(QStringLiteral("refusing to start a clock service outside a user namespace; run the test through tests/support/sandbox.sh"));
    if (!m_dir.isValid())
        return fail(QStringLiteral("no temporary folder: ") + m_dir.errorString());
    for (const char *tool : {"dbus-daemon", "busctl"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            return fail(QStringLiteral("%1 not found").arg(QLatin1String(tool)));
    }
    const QString timedated = timedatedExecutable();
    if (mode == Mode::Timedated && timedated.isEmpty())
        return fail(QStringLiteral("systemd-timedated not found (package systemd)"));
    if (mode == Mode::Timedated && !QFileInfo::exists(QStringLiteral(QUORVEL_CLOCK_RECORDER)))
        return fail(QStringLiteral("clock recorder not built: " QUORVEL_CLOCK_RECORDER));

    QFile::remove(m_dir.filePath(QLatin1String(kSocket)));
    QFile::remove(m_dir.filePath(QLatin1String(kClockCalls)));
    QDir(m_dir.filePath(QStringLiteral("services"))).removeRecursively();
    QDir(m_dir.path()).mkpath(QStringLiteral("services"));
    if (!writeBusConfig())
        return fail(m_error);
    if (!setAutomaticSync(automaticSync))
        return fail(QStringLiteral("cannot write the state file"));
    if (mode == Mode::Timedated) {
        // Started by dbus-daemon on demand, again after each idle exit (timedated
        // leaves after 30 s without calls). Its log goes to dbus-daemon's output.
        const QString service = QStringLiteral("[D-BUS Service]\n"
                                               "Name=org.freedesktop.timedate1\n"
                                               "Exec=/usr/bin/env LD_PRELOAD=%1 QUORVEL_CLOCK_RECORD=%2 "
                                               "SYSTEMD_LOG_TARGET=console SYSTEMD_LOG_COLOR=0 %3\n")
                                    .arg(QStringLiteral(QUORVEL_CLOCK_RECORDER), m_dir.filePath(QLatin1String(kClockCalls)),
                                         timedated);
        if (!writeFile(QStringLiteral("services/org.freedesktop.timedate1.service"), service.toUtf8()))
            return fail(QStringLiteral("cannot write the service file"));
    }

    if (!m_process.start(QStringLiteral(QUORVEL_SOURCE_DIR "/tests/support/clock-service.sh"),
                         {m_dir.path(), ntpUnit()}, QProcessEnvironment(), m_dir.filePath(QLatin1String(kLog))))
        return fail(m_process.errorString());

    const int left = static_cast<int>(deadline.remainingTime());
    if (!waitFor({QStringLiteral("call"), QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                  QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"), QStringLiteral("s"),
                  QStringLiteral("org.freedesktop.systemd1")},
                 QStringLiteral("b true"), left))
        return fail(QStringLiteral("the service manager's stand-in did not come up: ") + m_error);
    // timedated's NTP property is the stand-in's answer: the whole chain works.
    if (mode == Mode::Timedated
        && !waitFor({QStringLiteral("get-property"), QStringLiteral("org.freedesktop.timedate1"),
                     QStringLiteral("/org/freedesktop/timedate1"), QStringLiteral("org.freedesktop.timedate1"),
                     QStringLiteral("NTP")},
                    automaticSync ? QStringLiteral("b true") : QStringLiteral("b false"),
                    static_cast<int>(deadline.remainingTime())))
        return fail(QStringLiteral("systemd-timedated did not come up: ") + m_error);
    return true;
}

void ClockService::stop()
{
    m_process.stop();
}
