// The built program where the network is late, missing, IPv6-only, or the server
// sends something that cannot be the time.
#include "support/ProgramRun.h"
#include "support/Chrony.h"
#include "sntp/NtpCheck.h"
#include "support/FakeNtpServer.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QThread>
#include <QTimeZone>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>

namespace {

const auto caseName = [](const auto &info) { return std::string(info.param.name); };

bool shell(const char *command)
{
    return std::system(command) == 0;
}

class Network : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(quorvel.isValid());
        ASSERT_TRUE(insideUserNamespace()) << "run through tests/support/sandbox.sh";
    }

    // One clock change, within a second of the server's time (this machine's clock).
    void expectClockSet(const RunResult &r)
    {
        const std::vector<ClockCall> calls = quorvel.clockCalls();
        ASSERT_EQ(calls.size(), 1u) << r.describe();
        EXPECT_GE(calls[0].unixMs(), r.startedUnixMs - 1000);
        EXPECT_LE(calls[0].unixMs(), r.endedUnixMs + 1000);
    }

    Chrony chrony;
    ProgramRun quorvel;
};

// Log-on before the network is up: the autostart entry waits for it.
struct LateCase {
    const char *name;
    const char *platform; // empty: no display
    friend void PrintTo(const LateCase &c, std::ostream *os) { *os << c.name; }
};

class LateNetwork : public Network, public ::testing::WithParamInterface<LateCase> {};

TEST_P(LateNetwork, UnattendedRunWaitsForLoopbackAndSetsTheClock)
{
    quorvel.writeIni("[snlist]\nnr=1\nnr1=127.0.0.1\n");
    quorvel.qpaPlatform = QString::fromLatin1(GetParam().platform);
    ASSERT_TRUE(enterNetworkWithoutLoopback()) << std::strerror(errno);
    // The server is there before the network: a try the moment loopback is up is
    // answered. A port still closed then would be the server's refusal, which ends
    // the run for good (with a window, in an error box that waits for a click).
    ASSERT_TRUE(chrony.startBeforeTheNetwork()) << chrony.errorString().toStdString();
    const long long started = wallClockMs();
    QProcess &process = quorvel.start({QStringLiteral("/a"), QStringLiteral("/s")});
    ASSERT_TRUE(process.waitForStarted(10000)) << process.errorString().toStdString();
    // The network comes 4 s after the start; the program must still be waiting then.
    EXPECT_FALSE(process.waitForFinished(4000)) << process.readAllStandardError().toStdString();
    ASSERT_TRUE(shell("ip link set lo up"));
    ASSERT_TRUE(process.waitForFinished(30000)) << "still waiting once the network was up";
    RunResult r;
    r.endedByItself = true;
    r.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    r.standardError = QString::fromUtf8(process.readAllStandardError());
    r.startedUnixMs = started;
    r.endedUnixMs = wallClockMs();
    EXPECT_EQ(r.exitCode, 0) << r.describe();
    expectClockSet(r);
    EXPECT_TRUE(r.standardError.isEmpty()) << r.describe();
}

INSTANTIATE_TEST_SUITE_P(Runs, LateNetwork,
                         ::testing::Values(LateCase{"Headless", ""}, LateCase{"Window", "offscreen"}), caseName);

TEST_F(Network, UnattendedRunGivesUpAfterAMinuteWithoutNetwork)
{
    quorvel.writeIni("[snlist]\nnr=1\nnr1=127.0.0.1\n");
    ASSERT_TRUE(enterNetworkWithoutLoopback()) << std::strerror(errno);
    const RunResult r = quorvel.run({QStringLiteral("/a"), QStringLiteral("/s")}, 120000);
    ASSERT_TRUE(r.endedByItself) << r.describe();
    EXPECT_EQ(r.exitCode, 1) << r.describe();
    EXPECT_GE(r.endedUnixMs - r.startedUnixMs, 60000) << r.describe();
    EXPECT_LT(r.endedUnixMs - r.startedUnixMs, 75000) << r.describe();
    EXPECT_EQ(r.standardError,
              QStringLiteral("quorvel: Keine Netzwerkverbindung: Der Server 127.0.0.1 ist nicht erreichbar. Bitte stellen "
                             "Sie eine Verbindung zum Netzwerk her und versuchen Sie es erneut. Quorvel hat 60 Sekunden "
                             "auf das Netzwerk gewartet.\n"))
        << r.describe();
    EXPECT_TRUE(quorvel.clockCalls().empty());
}

// What a server, or a forger on its address and port, sends to `quorvel /a /s`, and
// what the run makes of it: its exit status, its one line on standard error, the
// clock call with the value set (or none), and the time it took. Only the answer to
// our request is taken (server mode, our transmit time as its origin); anything else
// is passed over until the 7 s are up. An answer whose time cannot be used (a
// Kiss-o'-Death, an unsynchronised server, a zero time, a time before the program was
// built, "{built}" in said) is refused naming the server.
struct ReplyCase {
    const char *name;
    std::vector<FakeNtpServer::Answer> answers;
    const char *said;    // empty: the clock is set
    QDateTime serverTime; // what the clock is set to (plus the moments since the answer); invalid: now
    int minMs, maxMs;
    friend void PrintTo(const ReplyCase &c, std::ostream *os) { *os << c.name; }
};

class PlainReply : public Network, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(PlainReply, IsTakenOnlyWhenItAnswersAndHoldsAUsableTime)
{
    const ReplyCase &c = GetParam();
    FakeNtpServer server(123);
    server.setAnswers(c.answers);
    quorvel.writeIni("[snlist]\nnr=1\nnr1=127.0.0.1\n");
    const RunResult r = quorvel.run({QStringLiteral("/a"), QStringLiteral("/s")});
    ASSERT_TRUE(r.endedByItself) << r.describe();
    EXPECT_EQ(server.receivedCount(), 1u);
    const long long took = r.endedUnixMs - r.startedUnixMs;
    EXPECT_GE(took, c.minMs) << r.describe();
    EXPECT_LE(took, c.maxMs) << r.describe();
    const std::vector<ClockCall> calls = quorvel.clockCalls();
    const QString built = QDateTime::fromSecsSinceEpoch(buildTimeUnixSeconds(), QTimeZone::utc())
                              .toString(QStringLiteral("dd.MM.yyyy"));
    const QString said = QString::fromUtf8(c.said).replace(QLatin1String("{built}"), built);
    if (!said.isEmpty()) {
        EXPECT_EQ(r.exitCode, 1) << r.describe();
        EXPECT_EQ(r.standardError, QStringLiteral("quorvel: ") + said + QLatin1Char('\n')) << r.describe();
        EXPECT_TRUE(calls.empty());
        return;
    }
    EXPECT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_TRUE(r.standardError.isEmpty()) << r.describe();
    ASSERT_EQ(calls.size(), 1u) << r.describe();
    if (!c.serverTime.isValid()) {
        expectClockSet(r);
        return;
    }
    // The server's time, aged by at most the run itself.
    const long long serverMs = c.serverTime.toMSecsSinceEpoch();
    EXPECT_GE(calls[0].unixMs(), serverMs);
    EXPECT_LE(calls[0].unixMs(), serverMs + took);
}

QByteArray withByte(QByteArray bytes, int index, uint8_t value)
{
    bytes[index] = static_cast<char>(value);
    return bytes;
}

QByteArray timeNow() { return FakeNtpServer::packetAt(QDateTime::currentDateTimeUtc()); }

const QDateTime k2030(QDate(2030, 1, 1), QTime(12, 0, 0, 250), QTimeZone::utc());
const QDateTime k2040(QDate(2040, 1, 1), QTime(0, 0, 0, 500), QTimeZone::utc());
const char kNoValidAnswer[] = "Keine gültige Antwort vom Server 127.0.0.1.";
// Nothing valid came: the whole 7 s, then the failure.
constexpr int kWaitedMs = 7000, kWaitedMaxMs = 12000, kAtOnceMs = 5000;

INSTANTIATE_TEST_SUITE_P(
    Replies, PlainReply,
    ::testing::Values(
        ReplyCase{"Ordinary", {{timeNow()}}, "", {}, 0, kAtOnceMs},
        ReplyCase{"In2040", {{FakeNtpServer::packetAt(k2040)}}, "", k2040, 0, kAtOnceMs},
        ReplyCase{"ForgedThenTheAnswer",
                  {{FakeNtpServer::packet(0xC29C2440u, 0), 0, false, false}, {FakeNtpServer::packetAt(k2030), 500}},
                  "", k2030, 500, kAtOnceMs},
        ReplyCase{"ClientModeThenTheAnswer",
                  {{withByte(FakeNtpServer::packet(0xC29C2440u, 0), 0, 0x1B)}, {FakeNtpServer::packetAt(k2030), 500}},
                  "", k2030, 500, kAtOnceMs},
        ReplyCase{"ClientMode", {{withByte(timeNow(), 0, 0x1B)}}, kNoValidAnswer, {}, kWaitedMs, kWaitedMaxMs},
        ReplyCase{"WrongOrigin", {{timeNow(), 0, false, false}}, kNoValidAnswer, {}, kWaitedMs, kWaitedMaxMs},
        // An origin that misses ours in one bit of the seconds, or of the fraction, answers
        // another request: passed over, and the answer that follows is taken.
        ReplyCase{"OriginOffInTheSecondsThenTheAnswer",
                  {{FakeNtpServer::packetAt(k2040), 0, false, true, 3}, {FakeNtpServer::packetAt(k2030), 500}}, "",
                  k2030, 500, kAtOnceMs},
        ReplyCase{"OriginOffInTheFractionThenTheAnswer",
                  {{FakeNtpServer::packetAt(k2040), 0, false, true, 7}, {FakeNtpServer::packetAt(k2030), 500}}, "",
                  k2030, 500, kAtOnceMs},
        ReplyCase{"Rate", {{FakeNtpServer::kiss("RATE")}},
                  "Der Server 127.0.0.1 hat keine Zeit gesendet: Dieser Computer fragt zu oft (Kiss-o'-Death \"RATE\"). "
                  "Bitte warten Sie einige Minuten, bevor Sie es erneut versuchen.",
                  {}, 0, kAtOnceMs},
        ReplyCase{"Deny", {{FakeNtpServer::kiss("DENY")}},
                  "Der Server 127.0.0.1 hat die Zeitabfrage verweigert (Kiss-o'-Death \"DENY\"). Bitte wählen Sie "
                  "einen anderen Server.",
                  {}, 0, kAtOnceMs},
        ReplyCase{"Init", {{FakeNtpServer::kiss("INIT")}},
                  "Der Server 127.0.0.1 ist noch nicht synchronisiert und hat keine Zeit gesendet (Kiss-o'-Death "
                  "\"INIT\"). Bitte versuchen Sie es in einigen Minuten erneut oder wählen Sie einen anderen Server.",
                  {}, 0, kAtOnceMs},
        ReplyCase{"ZeroTransmitTime", {{FakeNtpServer::packet(0, 0)}},
                  "Der Server 127.0.0.1 hat keine gültige Zeit gesendet (Sendezeit 0, der 1. Januar 1900). Bitte "
                  "wählen Sie einen anderen Server.",
                  {}, 0, kAtOnceMs},
        ReplyCase{"LeapIndicator3", {{withByte(timeNow(), 0, 0xE4)}},
                  "Der Server 127.0.0.1 ist selbst nicht synchronisiert; seine Uhrzeit ist nicht verlässlich. Bitte "
                  "wählen Sie einen anderen Server.",
                  {}, 0, kAtOnceMs},
        ReplyCase{"Stratum16", {{withByte(timeNow(), 1, 16)}},
                  "Der Server 127.0.0.1 ist selbst nicht synchronisiert; seine Uhrzeit ist nicht verlässlich. Bitte "
                  "wählen Sie einen anderen Server.",
                  {}, 0, kAtOnceMs},
        // The seconds word's top bit set: 1968, never a time before 1970 handed to the clock.
        ReplyCase{"In1968", {{FakeNtpServer::packet(0x80000000u, 0)}},
                  "Der Server 127.0.0.1 hat eine Zeit gesendet, die nicht stimmen kann: 20.01.1968 03:14:08 UTC liegt "
                  "vor dem Tag, an dem dieses Programm erstellt wurde ({built}). Bitte wählen Sie einen anderen Server.",
                  {}, 0, kAtOnceMs},
        ReplyCase{"In2019", {{FakeNtpServer::packetAt(QDateTime(QDate(2019, 1, 1), QTime(0, 0), QTimeZone::utc()))}},
                  "Der Server 127.0.0.1 hat eine Zeit gesendet, die nicht stimmen kann: 01.01.2019 00:00:00 UTC liegt "
                  "vor dem Tag, an dem dieses Programm erstellt wurde ({built}). Bitte wählen Sie einen anderen Server.",
                  {}, 0, kAtOnceMs}),
    caseName);

// IPv6 servers: chronyd also on a global address of loopback (a name for ::1 would
// prove nothing: an IPv4 look-up of it gives 127.0.0.1).
struct Ipv6Case {
    const char *name;
    const char *entry;
    uint16_t port;
    friend void PrintTo(const Ipv6Case &c, std::ostream *os) { *os << c.name; }
};

class Ipv6 : public Network, public ::testing::WithParamInterface<Ipv6Case> {};

TEST_P(Ipv6, ServerIsAskedAndTheClockSet)
{
    ASSERT_TRUE(shell("ip -6 addr add 2001:db8::1/128 dev lo nodad"));
    chrony.ipv6Address = QStringLiteral("2001:db8::1");
    ASSERT_TRUE(chrony.start(GetParam().port)) << chrony.errorString().toStdString();
    quorvel.writeIni(QByteArray("[snlist]\nnr=1\nnr1=") + GetParam().entry + "\n");
    quorvel.hostsLines = {QStringLiteral("127.0.0.1 localhost"), QStringLiteral("2001:db8::1 v6only.test")};
    const RunResult r = quorvel.run({QStringLiteral("/a"), QStringLiteral("/s")});
    ASSERT_TRUE(r.endedByItself) << r.describe();
    EXPECT_EQ(r.exitCode, 0) << r.describe() << chrony.log().toStdString();
    expectClockSet(r);
}

INSTANTIATE_TEST_SUITE_P(Entries, Ipv6,
                         ::testing::Values(Ipv6Case{"AaaaOnlyName", "v6only.test", 123},
                                           Ipv6Case{"Bare", "2001:db8::1", 123},
                                           Ipv6Case{"BracketsWithPort", "[2001:db8::1]:11123", 11123}),
                         caseName);

TEST_F(Network, SilentFirstAddressGetsTheSecondAskedWithinThreeSeconds)
{
    ASSERT_TRUE(shell("ip -6 addr add 2001:db8::2/128 dev lo nodad"));
    FakeNtpServer silent(123, "2001:db8::2");
    silent.setSilent();
    ASSERT_TRUE(chrony.start()) << chrony.errorString().toStdString();
    quorvel.writeIni("[snlist]\nnr=1\nnr1=twofold.test\n");
    quorvel.hostsLines = {QStringLiteral("127.0.0.1 localhost"), QStringLiteral("2001:db8::2 twofold.test"),
                          QStringLiteral("127.0.0.1 twofold.test")};
    const RunResult r = quorvel.run({QStringLiteral("/a"), QStringLiteral("/s")});
    ASSERT_TRUE(r.endedByItself) << r.describe();
    EXPECT_EQ(r.exitCode, 0) << r.describe();
    expectClockSet(r);
    EXPECT_EQ(silent.receivedCount(), 1u) << "the silent address was not asked first";
    EXPECT_LT(r.endedUnixMs - r.startedUnixMs, 3000) << r.describe();
}

} // namespace
