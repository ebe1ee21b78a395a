#include "support/ClockService.h"
#include "support/WaitUntil.h"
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

#include <cstring>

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
    if (m_monitor.state() != QProcess::NotRunning) {
        m_monitor.kill();
        m_monitor.waitForFinished(5000);
    }
    m_process.stop();
}

namespace {
const char kCapture[] = "settime.pcap";
const QString kTimedate = QStringLiteral("org.freedesktop.timedate1");

// A D-Bus message's bytes, read in its own byte order.
class Wire {
public:
    explicit Wire(QByteArrayView bytes) : m_b(bytes), m_little(!bytes.isEmpty() && bytes[0] == 'l') {}
    bool ok() const { return m_ok; }
    qsizetype pos() const { return m_pos; }
    void align(int n) { m_pos = (m_pos + n - 1) / n * n; }
    quint8 byte() { return need(1) ? quint8(m_b[m_pos++]) : 0; }
    quint32 u32()
    {
        align(4);
        if (!need(4))
            return 0;
        quint32 v = 0;
        for (int i = 0; i < 4; ++i)
            v |= quint32(quint8(m_b[m_pos + (m_little ? i : 3 - i)])) << (8 * i);
        m_pos += 4;
        return v;
    }
    qint64 i64()
    {
        align(8);
        const quint64 a = u32();
        const quint64 b = u32();
        return qint64(m_little ? a | (b << 32) : (a << 32) | b);
    }
    QString text(qsizetype length)
    {
        if (!need(length + 1))
            return {};
        const QString t = QString::fromUtf8(m_b.sliced(m_pos, length));
        m_pos += length + 1;
        return t;
    }
    void seek(qsizetype pos) { m_pos = pos; }

private:
    bool need(qsizetype n)
    {
        m_ok = m_ok && m_pos + n <= m_b.size();
        return m_ok;
    }
    QByteArrayView m_b;
    bool m_little;
    qsizetype m_pos = 0;
    bool m_ok = true;
};
} // namespace

bool ClockService::recordSetTimeCalls(int timeoutMs)
{
    const QString capture = m_dir.filePath(QLatin1String(kCapture));
    QFile::remove(capture);
    m_monitor.setStandardOutputFile(capture);
    m_monitor.setStandardErrorFile(m_dir.filePath(QStringLiteral("monitor.log")));
    m_monitor.start(QStringLiteral("dbus-monitor"),
                    {QStringLiteral("--address"), address(), QStringLiteral("--pcap"),
                     QStringLiteral("type='method_call',interface='org.freedesktop.timedate1',member='SetTime'")});
    if (!m_monitor.waitForStarted(timeoutMs))
        return fail(QStringLiteral("dbus-monitor did not start: ") + m_monitor.errorString());
    // The monitor records once the bus has made it one: a call to the bus itself, which
    // refuses it, shows when that is.
    QDeadlineTimer deadline(timeoutMs);
    while (capturedCalls(QStringLiteral("org.freedesktop.DBus")).empty()) {
        if (deadline.hasExpired() || m_monitor.state() == QProcess::NotRunning)
            return fail(QStringLiteral("dbus-monitor records nothing"));
        busctl({QStringLiteral("call"), QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                kTimedate, QStringLiteral("SetTime"), QStringLiteral("xbb"), QStringLiteral("0"), QStringLiteral("true"),
                QStringLiteral("false")},
               2000);
    }
    return true;
}

std::vector<ClockService::SetTimeCall> ClockService::setTimeCalls(size_t expected, int timeoutMs) const
{
    std::vector<SetTimeCall> calls;
    waitUntil([&] { return (calls = capturedCalls(kTimedate)).size() >= expected; }, timeoutMs);
    return calls;
}

std::vector<ClockService::SetTimeCall> ClockService::capturedCalls(const QString &destination) const
{
    std::vector<SetTimeCall> calls;
    QFile file(m_dir.filePath(QLatin1String(kCapture)));
    if (!file.open(QIODevice::ReadOnly))
        return calls;
    const QByteArray pcap = file.readAll();
    // The capture file: a 24-byte header, then per message 16 bytes (its length at 8)
    // and the message. Written in this machine's byte order.
    const auto hostU32 = [&pcap](qsizetype at) {
        quint32 v = 0;
        std::memcpy(&v, pcap.constData() + at, 4);
        return v;
    };
    for (qsizetype at = 24; at + 16 <= pcap.size();) {
        const qsizetype length = hostU32(at + 8);
        const qsizetype start = at + 16;
        at = start + length;
        if (at > pcap.size())
            break;
        Wire m(QByteArrayView(pcap).sliced(start, length));
        m.byte();
        const quint8 type = m.byte();
        const quint8 flags = m.byte();
        m.byte();
        m.u32(); // body length
        m.u32(); // serial
        const qsizetype fieldsLength = m.u32();
        const qsizetype fieldsEnd = m.pos() + fieldsLength;
        QString to;
        QString member;
        while (m.ok() && m.pos() < fieldsEnd) {
            m.align(8);
            const quint8 code = m.byte();
            const QString signature = m.text(m.byte());
            QString value;
            if (signature == QLatin1String("s") || signature == QLatin1String("o"))
                value = m.text(m.u32());
            else if (signature == QLatin1String("g"))
                value = m.text(m.byte());
            else if (signature == QLatin1String("u"))
                m.u32();
            if (code == 6)
                to = value;
            else if (code == 3)
                member = value;
        }
        m.seek(fieldsEnd);
        m.align(8);
        SetTimeCall call;
        call.usec = m.i64();
        call.relative = m.u32() != 0;
        call.interactive = m.u32() != 0;
        call.allowsInteraction = (flags & 0x4) != 0;
        if (m.ok() && type == 1 && member == QLatin1String("SetTime") && to == destination)
            calls.push_back(call);
    }
    return calls;
}
