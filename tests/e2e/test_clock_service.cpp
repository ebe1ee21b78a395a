// The built program setting the clock as a normal user would: its own clock call is
// refused by the kernel, so it asks the real systemd-timedated on a private system
// bus (which records instead of setting); the network PC is a real Samba server
// whose clock reads a known time. Nothing here can set the machine's clock: each
// test first checks that `date -s` fails in its namespace.
#include "support/ProgramRun.h"
#include "support/Chrony.h"
#include "support/ClockService.h"
#include "support/SambaPeer.h"

#include <QDateTime>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

class ThroughTheClockService : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString detail;
        ASSERT_TRUE(dateCannotSetTheClock(&detail)) << detail.toStdString();
        ASSERT_TRUE(quorvel.isValid());
        // Without the recorder the kernel refuses Quorvel's own call: the path under test.
        quorvel.recordClock = false;
    }
    void startService(ClockService::Mode mode = ClockService::Mode::Timedated, bool automaticSync = false)
    {
        ASSERT_TRUE(service.start(mode, automaticSync)) << service.errorString().toStdString();
        quorvel.systemBusAddress = service.address();
    }
    // The one line of an unattended run that failed.
    QString reason(const RunResult &r) const
    {
        const QStringList lines = r.standardError.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        return lines.size() == 1 && lines[0].startsWith(QLatin1String("quorvel: ")) ? lines[0] : QString();
    }

    ClockService service;
    ProgramRun quorvel;
};

const QByteArray kServer = "[Einstellungen]\nsn=1\nln=0\n[snlist]\nnr=1\nnr1=127.0.0.1\n";
const QByteArray kComputer = "[Einstellungen]\nsn=0\nln=1\n[lnlist]\nnr=1\nnr1=netpc\n";

TEST_F(ThroughTheClockService, ServerTimeIsSetByTheService)
{
    startService();
    Chrony chrony;
    ASSERT_TRUE(chrony.start()) << chrony.errorString().toStdString();
    quorvel.writeIni(kServer);
    const RunResult r = quorvel.run({QStringLiteral("/a"), QStringLiteral("/s")});
    ASSERT_TRUE(r.endedByItself) << r.describe();
    EXPECT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_TRUE(quorvel.clockCalls().empty()) << "the program's own call went through";
    const std::vector<ClockCall> calls = service.clockCalls();
    ASSERT_EQ(calls.size(), 1u) << service.log().toStdString();
    // chronyd serves this machine's clock: the service set "now", to within 2 s.
    EXPECT_GE(calls[0].unixMs(), r.startedUnixMs - 2000);
    EXPECT_LE(calls[0].unixMs(), r.endedUnixMs + 2000);
}

// Nobody can answer a password prompt for "/a" without a display: the call says so in
// its argument and in the message's flag, so the service refuses at once instead of waiting.
TEST_F(ThroughTheClockService, UnattendedWithoutADisplayAsksForNoPassword)
{
    startService();
    ASSERT_TRUE(service.recordSetTimeCalls()) << service.errorString().toStdString();
    Chrony chrony;
    ASSERT_TRUE(chrony.start()) << chrony.errorString().toStdString();
    quorvel.writeIni(kServer);
    const RunResult r = quorvel.run({QStringLiteral("/a"), QStringLiteral("/s")});
    EXPECT_EQ(r.exitCode, 0) << r.describe();
    const std::vector<ClockService::SetTimeCall> calls = service.setTimeCalls();
    ASSERT_EQ(calls.size(), 1u) << service.log().toStdString();
    EXPECT_TRUE(calls[0].relative);
    // chronyd serves this machine's clock: the offset is small.
    EXPECT_LT(std::abs(calls[0].usec), 2000000LL);
    EXPECT_FALSE(calls[0].interactive);
    EXPECT_FALSE(calls[0].allowsInteraction);
}

TEST_F(ThroughTheClockService, NetworkPcTimeIsSetByTheService)
{
    startService();
    SambaPeer pc;
    ASSERT_TRUE(pc.start()) << pc.errorString().toStdString();
    quorvel.net = ProgramRun::Net::Samba;
    quorvel.hostsLines = {QStringLiteral("127.0.0.1 localhost"), QStringLiteral("127.0.0.2 netpc")};
    quorvel.writeIni(kComputer);
    const RunResult r = quorvel.run({QStringLiteral("/a"), QStringLiteral("/s")});
    ASSERT_TRUE(r.endedByItself) << r.describe();
    EXPECT_EQ(r.exitCode, 0) << r.describe();
    const std::vector<ClockCall> calls = service.clockCalls();
    ASSERT_EQ(calls.size(), 1u) << r.describe();
    // The PC's faked clock (29 February 2028), in whole seconds, whatever this machine's time zone.
    const qint64 pcNow = pc.clockNow().toMSecsSinceEpoch();
    EXPECT_NEAR(static_cast<double>(calls[0].unixMs()), static_cast<double>(pcNow), 2000.0);
    EXPECT_EQ(QDateTime::fromMSecsSinceEpoch(calls[0].unixMs(), Qt::UTC).date(), QDate(2028, 2, 29));
}

TEST_F(ThroughTheClockService, WhereTheProgramMayItSetsTheClockItself)
{
    startService();
    Chrony chrony;
    ASSERT_TRUE(chrony.start()) << chrony.errorString().toStdString();
    quorvel.recordClock = true;
    quorvel.writeIni(kServer);
    const RunResult r = quorvel.run({QStringLiteral("/a"), QStringLiteral("/s")});
    EXPECT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_EQ(quorvel.clockCalls().size(), 1u);
    EXPECT_TRUE(service.clockCalls().empty()) << "the service was asked although the program could set the clock";
}

// Each refusal says why, in one line, and ends with status 1.
struct RefusalCase {
    const char *name;
    enum { AutomaticSync, NoClockService, NoBus } situation;
    const char *says;
    friend void PrintTo(const RefusalCase &c, std::ostream *os) { *os << c.name; }
};

class Refusal : public ThroughTheClockService, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusal, IsReportedWithItsReason)
{
    const RefusalCase &c = GetParam();
    Chrony chrony;
    ASSERT_TRUE(chrony.start()) << chrony.errorString().toStdString();
    if (c.situation == RefusalCase::AutomaticSync)
        startService(ClockService::Mode::Timedated, true);
    else if (c.situation == RefusalCase::NoClockService)
        startService(ClockService::Mode::NoClockService);
    else
        quorvel.systemBusAddress = ClockService::missingBusAddress();
    quorvel.writeIni(kServer);
    const RunResult r = quorvel.run({QStringLiteral("/a"), QStringLiteral("/s")}, 60000);
    ASSERT_TRUE(r.endedByItself) << r.describe();
    EXPECT_EQ(r.exitCode, 1) << r.describe();
    const QString line = reason(r);
    EXPECT_TRUE(line.startsWith(QStringLiteral("quorvel: Die Systemzeit konnte nicht gestellt werden: "))) << r.describe();
    EXPECT_TRUE(line.contains(QString::fromUtf8(c.says))) << r.describe();
    EXPECT_TRUE(service.clockCalls().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Situations, Refusal,
    ::testing::Values(RefusalCase{"AutomaticSyncOn", RefusalCase::AutomaticSync, "timedatectl set-ntp false"},
                      RefusalCase{"NoClockService", RefusalCase::NoClockService, "CAP_SYS_TIME"},
                      RefusalCase{"NoSystemBus", RefusalCase::NoBus, "CAP_SYS_TIME"}),
    [](const auto &info) { return std::string(info.param.name); });

// The network PC's failures: each says which, nothing is set.
struct PcFailureCase {
    const char *name;
    ProgramRun::Net net;
    const char *computer;
    const char *netOutput; // for the stand-in; nullptr: its default time
    const char *says;
    friend void PrintTo(const PcFailureCase &c, std::ostream *os) { *os << c.name; }
};

class PcFailure : public ThroughTheClockService, public ::testing::WithParamInterface<PcFailureCase> {};

TEST_P(PcFailure, IsReportedWithItsReason)
{
    const PcFailureCase &c = GetParam();
    startService();
    quorvel.net = c.net;
    if (c.netOutput)
        quorvel.extraEnvironment.insert(QStringLiteral("QUORVEL_NET_OUTPUT"), QString::fromUtf8(c.netOutput));
    quorvel.writeIni(QByteArray("[Einstellungen]\nsn=0\nln=1\n[lnlist]\nnr=1\nnr1=") + c.computer + "\n");
    const RunResult r = quorvel.run({QStringLiteral("/a"), QStringLiteral("/s")}, 60000);
    ASSERT_TRUE(r.endedByItself) << r.describe();
    EXPECT_EQ(r.exitCode, 1) << r.describe();
    EXPECT_TRUE(reason(r).contains(QString::fromUtf8(c.says))) << r.describe();
    EXPECT_TRUE(service.clockCalls().empty());
    EXPECT_TRUE(quorvel.clockCalls().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Failures, PcFailure,
    ::testing::Values(
        PcFailureCase{"Unreachable", ProgramRun::Net::Samba, kRefusingPeer, nullptr,
                      "Die Zeit des Netzwerk-PCs 127.0.0.3 konnte nicht gelesen werden: Can't contact server "
                      "127.0.0.3. Error NT_STATUS_CONNECTION_REFUSED"},
        PcFailureCase{"NetMissing", ProgramRun::Net::Missing, "netpc", nullptr,
                      "Der Befehl \"net\" konnte nicht gestartet werden."},
        PcFailureCase{"Unparsable", ProgramRun::Net::StandIn, "netpc", "Usage: net time system",
                      "lieferte für den Netzwerk-PC netpc keine lesbare Zeit: Usage: net time system"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
