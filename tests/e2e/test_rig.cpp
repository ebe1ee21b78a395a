// The rig of the end-to-end tests checked on its own: systemd-timedated on a
// private system bus records SetTime instead of setting the clock and refuses as
// the real one does; smbd tells its faked time to Samba's net; the unreachable
// PCs fail as the program must expect; nothing the fixtures start outlives them.
#include "support/ClockService.h"
#include "support/Namespace.h"
#include "support/SambaPeer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <cstdlib>
#include <ctime>

namespace {

const auto caseName = [](const auto &info) { return std::string(info.param.name); };

struct Ran {
    int exitCode = -1; // -1: killed or not started
    QString output;
    QString error;
    qint64 ms = 0;
};

Ran run(const QString &program, const QStringList &arguments, const QStringList &environment = {},
        int timeoutMs = 60000)
{
    Ran r;
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &entry : environment)
        env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
    process.setProcessEnvironment(env);
    process.setStandardInputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(5000);
    } else if (process.exitStatus() == QProcess::NormalExit) {
        r.exitCode = process.exitCode();
    }
    r.ms = timer.elapsed();
    r.output = QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
    r.error = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    return r;
}

std::string describe(const Ran &r)
{
    return "exit " + std::to_string(r.exitCode) + " after " + std::to_string(r.ms) + " ms, stdout <"
        + r.output.toStdString() + ">, stderr <" + r.error.toStdString() + ">";
}

// SetTime as the program calls it; dbus-send names the D-Bus error of a refusal.
Ran setTime(const QString &address, qint64 usec, bool relative)
{
    return run(QStringLiteral("dbus-send"),
               {QStringLiteral("--bus=") + address, QStringLiteral("--print-reply"),
                QStringLiteral("--dest=org.freedesktop.timedate1"), QStringLiteral("/org/freedesktop/timedate1"),
                QStringLiteral("org.freedesktop.timedate1.SetTime"), QStringLiteral("int64:%1").arg(usec),
                QStringLiteral("boolean:%1").arg(relative ? QStringLiteral("true") : QStringLiteral("false")),
                QStringLiteral("boolean:false")});
}

qint64 nowUsec()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<qint64>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// Processes whose environment holds this test's mark: whatever the fixtures
// started inherits it from the test process.
int processesMarked(const QByteArray &mark)
{
    int count = 0;
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        if (pid.toInt() <= 0)
            continue;
        QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
        if (environ.open(QIODevice::ReadOnly) && environ.readAll().split('\0').contains(mark))
            ++count;
    }
    return count;
}

bool noneMarkedWithin(const QByteArray &mark, int ms)
{
    const QDeadlineTimer deadline(ms);
    while (processesMarked(mark) > 0) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
    return true;
}

class Rig : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Before anything that could set the clock: the kernel must refuse here.
        QString said;
        ASSERT_TRUE(dateCannotSetTheClock(&said)) << "date -s: " << said.toStdString()
                                                 << "; run through tests/support/sandbox.sh";
    }
};

// timedated takes both forms of SetTime; the recorder sees the time it would set.
// The relative form is what the program sends, down to a PC's time in 2001.
struct SetTimeCase {
    const char *name;
    bool relative;
    qint64 usec;     // relative: from the test's now
    qint64 expected; // seconds; relative: from the test's now
    friend void PrintTo(const SetTimeCase &c, std::ostream *os) { *os << c.name; }
};

class ClockServiceSetTime : public Rig, public ::testing::WithParamInterface<SetTimeCase> {};

TEST_P(ClockServiceSetTime, IsRecordedNotMade)
{
    ClockService service;
    ASSERT_TRUE(service.start()) << service.errorString().toStdString();
    const SetTimeCase &c = GetParam();
    const qint64 before = nowUsec();
    const qint64 pcOffset = SambaPeer::defaultTime().toMSecsSinceEpoch() * 1000 - before;
    const qint64 usec = c.relative && c.usec == 0 ? pcOffset : c.usec;
    const Ran r = setTime(service.address(), usec, c.relative);
    const qint64 after = nowUsec();
    ASSERT_EQ(r.exitCode, 0) << describe(r) << "\n" << service.log().toStdString();

    const std::vector<ClockCall> calls = service.clockCalls();
    ASSERT_EQ(calls.size(), 1u) << service.log().toStdString();
    EXPECT_EQ(calls[0].clock, CLOCK_REALTIME);
    const qint64 set = calls[0].seconds * 1000000 + calls[0].nanoseconds / 1000;
    if (c.relative) {
        EXPECT_GE(set, before + usec - 1000000);
        EXPECT_LE(set, after + usec + 1000000);
    } else {
        EXPECT_GE(calls[0].seconds, c.expected);
        EXPECT_LE(calls[0].seconds, c.expected + 1);
    }
    // The clock itself did not move.
    EXPECT_LT(std::abs(nowUsec() - after), 5000000);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ClockServiceSetTime,
    ::testing::Values(SetTimeCase{"RelativeAnHourOn", true, 3600LL * 1000000, 0},
                      SetTimeCase{"RelativeBackToThePcsTime", true, 0, 0}, // usec: the PC's offset
                      SetTimeCase{"Absolute", false, 981173106LL * 1000000, 981173106}),
    caseName);

// Each way the program can be refused, with the error it must tell apart.
struct RefusalCase {
    const char *name;
    ClockService::Mode mode;
    bool automaticSync;
    bool noBus;
    const char *error;
    friend void PrintTo(const RefusalCase &c, std::ostream *os) { *os << c.name; }
};

class ClockServiceRefusal : public Rig, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ClockServiceRefusal, NamesItsReason)
{
    const RefusalCase &c = GetParam();
    ClockService service;
    ASSERT_TRUE(service.start(c.mode, c.automaticSync)) << service.errorString().toStdString();
    const Ran r = setTime(c.noBus ? ClockService::missingBusAddress() : service.address(), 60LL * 1000000, true);
    EXPECT_NE(r.exitCode, 0) << describe(r);
    EXPECT_TRUE(r.error.contains(QLatin1String(c.error))) << describe(r);
    EXPECT_TRUE(service.clockCalls().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, ClockServiceRefusal,
    ::testing::Values(RefusalCase{"AutomaticSync", ClockService::Mode::Timedated, true, false,
                                  "Error org.freedesktop.timedate1.AutomaticTimeSyncEnabled"},
                      RefusalCase{"NoClockService", ClockService::Mode::NoClockService, false, false,
                                  "Error org.freedesktop.DBus.Error.ServiceUnknown"},
                      RefusalCase{"NoSystemBus", ClockService::Mode::NoClockService, false, true,
                                  "Failed to connect to socket /nonexistent/"}),
    caseName);

TEST_F(Rig, AutomaticSyncCanBeSwitchedOffWhileTimedatedRuns)
{
    ClockService service;
    ASSERT_TRUE(service.start(ClockService::Mode::Timedated, true)) << service.errorString().toStdString();
    const Ran refused = setTime(service.address(), 1000000, true);
    EXPECT_TRUE(refused.error.contains(QLatin1String("AutomaticTimeSyncEnabled"))) << describe(refused);
    ASSERT_TRUE(service.setAutomaticSync(false));
    const Ran accepted = setTime(service.address(), 1000000, true);
    EXPECT_EQ(accepted.exitCode, 0) << describe(accepted);
    EXPECT_EQ(service.clockCalls().size(), 1u) << service.log().toStdString();
}

// net, as the program runs it, prints the peer's clock in its own time zone (UTC).
struct PeerTimeCase {
    const char *name;
    QDateTime time;
    const char *server; // nullptr: the peer's address
    friend void PrintTo(const PeerTimeCase &c, std::ostream *os) { *os << c.name; }
};

class SambaPeerTime : public Rig, public ::testing::WithParamInterface<PeerTimeCase> {};

TEST_P(SambaPeerTime, IsWhatNetTimeSystemPrints)
{
    const PeerTimeCase &c = GetParam();
    SambaPeer peer;
    ASSERT_TRUE(peer.start(QStringLiteral("127.0.0.2"), c.time)) << peer.errorString().toStdString();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString hosts = dir.filePath(QStringLiteral("hosts"));
    QFile file(hosts);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("127.0.0.1 localhost\n127.0.0.2 netpc\n");
    file.close();

    // A name is found through /etc/hosts, here a private one in a mount namespace of net's own.
    const QString server = c.server ? QLatin1String(c.server) : peer.address();
    const Ran r = run(QStringLiteral("unshare"),
                      {QStringLiteral("--mount"), QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"),
                       QStringLiteral("mount --bind \"$1\" /etc/hosts && exec net time system --server=\"$2\""),
                       QStringLiteral("sh"), hosts, server},
                      {QStringLiteral("TZ=UTC")});
    const QDateTime now = peer.clockNow();
    ASSERT_EQ(r.exitCode, 0) << describe(r) << "\n" << peer.log().toStdString();
    // MMDDhhmmYYYY.SS
    ASSERT_EQ(r.output.size(), 15) << describe(r);
    const QDateTime printed(QDate::fromString(r.output.left(4) + r.output.mid(8, 4), QStringLiteral("MMddyyyy")),
                            QTime::fromString(r.output.mid(4, 4) + r.output.mid(13, 2), QStringLiteral("hhmmss")), Qt::UTC);
    ASSERT_TRUE(printed.isValid()) << describe(r);
    EXPECT_LE(std::abs(printed.secsTo(now)), 2) << describe(r) << ", peer now " << now.toString(Qt::ISODate).toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Peers, SambaPeerTime,
    ::testing::Values(PeerTimeCase{"ByAddress", SambaPeer::defaultTime(), nullptr},
                      PeerTimeCase{"ByNameOtherTime", QDateTime(QDate(2030, 12, 31), QTime(23, 59, 50), Qt::UTC),
                                   "netpc"}),
    caseName);

// The PCs that do not answer, as net reports them.
struct UnreachableCase {
    const char *name;
    bool silent; // false: nothing listens
    const char *error;
    qint64 minMs, maxMs;
    friend void PrintTo(const UnreachableCase &c, std::ostream *os) { *os << c.name; }
};

class UnreachablePeer : public Rig, public ::testing::WithParamInterface<UnreachableCase> {};

TEST_P(UnreachablePeer, FailsAsNetReportsIt)
{
    const UnreachableCase &c = GetParam();
    SilentPeer silent;
    QString server = QLatin1String(kRefusingPeer);
    if (c.silent) {
        ASSERT_TRUE(silent.start()) << silent.errorString().toStdString();
        server = silent.address();
    }
    const Ran r = run(QStringLiteral("net"), {QStringLiteral("time"), QStringLiteral("system"), QStringLiteral("--server=") + server},
                      {QStringLiteral("TZ=UTC")});
    EXPECT_EQ(r.exitCode, 255) << describe(r);
    EXPECT_TRUE(r.output.isEmpty()) << describe(r);
    EXPECT_EQ(r.error, QString::fromLatin1(c.error).arg(server)) << describe(r);
    EXPECT_GE(r.ms, c.minMs) << describe(r);
    EXPECT_LE(r.ms, c.maxMs) << describe(r);
}

INSTANTIATE_TEST_SUITE_P(
    Peers, UnreachablePeer,
    ::testing::Values(UnreachableCase{"Refusing", false, "Can't contact server %1. Error NT_STATUS_CONNECTION_REFUSED", 0, 5000},
                      UnreachableCase{"Silent", true, "Protocol negotiation failed: NT_STATUS_IO_TIMEOUT", 15000, 30000}),
    caseName);

TEST_F(Rig, StopLeavesNothingRunning)
{
    const QByteArray mark = "QUORVEL_RIG_MARK=stop-" + QByteArray::number(::getpid());
    qputenv("QUORVEL_RIG_MARK", mark.mid(mark.indexOf('=') + 1));
    ClockService service;
    SambaPeer peer;
    ASSERT_TRUE(service.start()) << service.errorString().toStdString();
    ASSERT_TRUE(peer.start()) << peer.errorString().toStdString();
    // The bus, the stand-in and timedated; smbd and its helpers.
    EXPECT_GE(processesMarked(mark), 5);
    service.stop();
    peer.stop();
    // stop() returns once all are gone, not just signalled.
    EXPECT_EQ(processesMarked(mark), 0);
    qunsetenv("QUORVEL_RIG_MARK");
}

TEST_F(Rig, NothingOutlivesACrashedTest)
{
    const QByteArray mark = "QUORVEL_RIG_MARK=crash-" + QByteArray::number(::getpid());
    qputenv("QUORVEL_RIG_MARK", mark.mid(mark.indexOf('=') + 1));
    // The child's fixtures make their folders in here, since they never remove them.
    QTemporaryDir folders;
    ASSERT_TRUE(folders.isValid());
    const QByteArray tmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(folders.path()));
    // The child ends without any destructor, as a crashing test would.
    EXPECT_EXIT(
        {
            ClockService service;
            SambaPeer peer;
            const bool started = service.start() && peer.start();
            std::_Exit(started && processesMarked(mark) >= 5 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    if (tmp.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", tmp);
    EXPECT_TRUE(noneMarkedWithin(mark, 5000)) << processesMarked(mark) << " processes left";
    qunsetenv("QUORVEL_RIG_MARK");
}

} // namespace
