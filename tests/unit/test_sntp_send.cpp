// The SNTP client: timestamp decoding, and whole exchanges with a server of our own on 127.0.0.1.
#include "platform/DateTime.h"
#include "sntp/SNTPsend.h"
#include "sntp/UdpSocket.h"
#include "sntp/Net.h"
#include "sntp/NtpCheck.h"
#include "support/FakeNtpServer.h"
#include "support/LoopbackSocket.h"
#include "support/Namespace.h"
#include "support/Timing.h"

#include <QDateTime>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <cstring>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <cerrno>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// A word exactly as its four bytes stand in the message.
uint32_t wireWord(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3)
{
    // Copying the bytes keeps their order in memory, which is what DecodeTimestamp takes. On a
    // little-endian machine C2 9C 24 40 becomes the number 0x40249CC2; writing the word as a plain
    // hex constant would therefore be wrong there.
    const uint8_t bytes[4] = {b0, b1, b2, b3};
    uint32_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// The reply as taken, but for its origin: the server puts our random transmit time there.
QByteArray replyBytes(const TSNTPSend &client)
{
    QByteArray bytes(reinterpret_cast<const char *>(&client.Reply()), sizeof(NtpPacket));
    // Bytes 24 to 31 are the origin timestamp. They differ with every request, so they are zeroed
    // to match the expected packets, which hold zeros there; originOf checks them separately.
    bytes.replace(24, 8, QByteArray(8, '\0'));
    return bytes;
}

// Returned as raw bytes, to be compared with bytes 40 to 47 of the request the server received,
// without any byte swapping.
QByteArray originOf(const TSNTPSend &client)
{
    return QByteArray(reinterpret_cast<const char *>(&client.Reply().OriginateTimestamp), 8);
}

long long realClockUs()
{
    // Reads the wall clock, not the steady one, because the result is compared with ArrivalUs.
    // Nanoseconds are cut off, not rounded: 1999 ns count as 1 µs.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// A request as we send it: version 3, client mode, nothing else but a random
// transmit time, which is never zero.
void expectOurRequest(const QByteArray &request)
{
    // A failed ASSERT leaves just this helper, not the test that called it; here it keeps the
    // checks below from working on a request of another size.
    ASSERT_EQ(request.size(), 48);
    QByteArray expected(40, '\0');
    // 0x1B is 00 011 011 in bits: leap indicator 0, version 3, mode 3.
    expected[0] = 0x1B;
    EXPECT_EQ(request.left(40), expected);
    EXPECT_NE(request.mid(40), QByteArray(8, '\0'));
}

// 19 June 2003, 12:00:00.500 UTC.
const QByteArray kJune2003 = FakeNtpServer::packet(0xC29C2440u, 0x80000000u);
// 0xC29C2440 is 3265012800 seconds since 1900, or 37789.5 days. Day 0 of this scale is 30 December
// 1899, which puts 1 January 1900 at day 2, so the value is about 37791.500006.
const double kJune2003Value = (3265012800.0 + 0.5) / 86400.0 + 2.0;

} // namespace

// The words are given as bytes in the order they travel. The fields of expected run year, month,
// weekday, day, hour, minute, second, millisecond; Sunday is 0, so the 4 in the June 2003 rows is
// a Thursday.
struct DecodeCase {
    const char *name;
    uint8_t seconds[4];
    uint8_t fraction[4];
    SystemTime expected; // UTC; wDayOfWeek is checked too
};

TEST(DecodeTimestamp, ConvertsNetworkOrderWordsToUtcDateTime)
{
    // The top bit of the seconds word picks the era. From 0x80000000 (1968) up, seconds count from
    // 1900; below it they count from 2036-02-07 06:28:16, so 0x7FFFFFFF lands in 2104.
    // Milliseconds are cut off, not rounded: a fraction just under one half gives 499, and a full
    // one gives 999 without touching the second.
    const DecodeCase cases[] = {
        {"June 2003", {0xC2, 0x9C, 0x24, 0x40}, {0x80, 0x00, 0x00, 0x00}, {2003, 6, 4, 19, 12, 0, 0, 500}},
        {"zero is the start of era 1", {0, 0, 0, 0}, {0, 0, 0, 0}, {2036, 2, 4, 7, 6, 28, 16, 0}},
        {"just under half", {0xC2, 0x9C, 0x24, 0x40}, {0x7F, 0xFF, 0xFF, 0xFF}, {2003, 6, 4, 19, 12, 0, 0, 499}},
        {"all fraction bits, no carry", {0xC2, 0x9C, 0x24, 0x40}, {0xFF, 0xFF, 0xFF, 0xFF}, {2003, 6, 4, 19, 12, 0, 0, 999}},
        {"smallest fraction is 0 ms", {0x80, 0, 0, 0}, {0, 0, 0, 1}, {1968, 1, 6, 20, 3, 14, 8, 0}},
        {"top bit is not a sign", {0x80, 0x00, 0x00, 0x00}, {0, 0, 0, 0}, {1968, 1, 6, 20, 3, 14, 8, 0}},
        {"2035", {0xFE, 0xB4, 0xBC, 0x80}, {0, 0, 0, 0}, {2035, 6, 5, 1, 0, 0, 0, 0}},
        {"two seconds before the wrap", {0xFF, 0xFF, 0xFF, 0xFE}, {0, 0, 0, 0}, {2036, 2, 4, 7, 6, 28, 14, 0}},
        {"last second of era 0", {0xFF, 0xFF, 0xFF, 0xFF}, {0, 0, 0, 0}, {2036, 2, 4, 7, 6, 28, 15, 0}},
        {"last instant of era 0", {0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF}, {2036, 2, 4, 7, 6, 28, 15, 999}},
        {"first second of era 1", {0, 0, 0, 0}, {0x80, 0, 0, 0}, {2036, 2, 4, 7, 6, 28, 16, 500}},
        {"a second into era 1", {0, 0, 0, 1}, {0, 0, 0, 0}, {2036, 2, 4, 7, 6, 28, 17, 0}},
        {"2040", {0x07, 0x54, 0xFD, 0x00}, {0, 0, 0, 0}, {2040, 1, 0, 1, 0, 0, 0, 0}},
        {"the latest second era 1 reaches", {0x7F, 0xFF, 0xFF, 0xFF}, {0, 0, 0, 0}, {2104, 2, 2, 26, 9, 42, 23, 0}},
    };
    for (const DecodeCase &c : cases) {
        SCOPED_TRACE(c.name);
        const double value = DecodeTimestamp(wireWord(c.seconds[0], c.seconds[1], c.seconds[2], c.seconds[3]),
                                             wireWord(c.fraction[0], c.fraction[1], c.fraction[2], c.fraction[3]));
        // The comparison goes through a double counted in days. Near day 37791 its steps are about
        // 0.6 µs, fine enough to tell neighbouring milliseconds apart.
        EXPECT_EQ(dateTimeToSystemTime(value), c.expected);
    }
}

TEST(DecodeTimestamp, ExactValues)
{
    EXPECT_DOUBLE_EQ(DecodeTimestamp(wireWord(0xC2, 0x9C, 0x24, 0x40), wireWord(0x80, 0, 0, 0)), kJune2003Value);
    // Compares with a literal as well, so that a slip in the formula behind kJune2003Value cannot
    // hide by matching the same slip in the decoder.
    EXPECT_NEAR(DecodeTimestamp(wireWord(0xC2, 0x9C, 0x24, 0x40), wireWord(0x80, 0, 0, 0)), 37791.500005787, 1e-9);
    // Zero means 2^32 seconds after 1900, about day 49712.27, and not 1900 itself.
    EXPECT_DOUBLE_EQ(DecodeTimestamp(0, 0), 4294967296.0 / 86400.0 + 2.0);
    EXPECT_DOUBLE_EQ(DecodeTimestamp(wireWord(0x80, 0, 0, 0), 0), 2147483648.0 / 86400.0 + 2.0);
    // 999 ms stays below the next second, also across the wrap.
    EXPECT_LT(DecodeTimestamp(0, wireWord(0xFF, 0xFF, 0xFF, 0xFF)), DecodeTimestamp(wireWord(0, 0, 0, 1), 0));
    // Were the fraction rounded up to a whole second, both sides would be equal here.
    EXPECT_LT(DecodeTimestamp(wireWord(0xFF, 0xFF, 0xFF, 0xFF), wireWord(0xFF, 0xFF, 0xFF, 0xFF)),
              DecodeTimestamp(0, 0));
}

class SntpExchange : public ::testing::Test {
protected:
    // Runs before each test on a fresh server and client. The port has to be taken from the
    // server, since the client would otherwise ask the default service.
    void SetUp() override
    {
        client.ServerHost = QStringLiteral("127.0.0.1");
        client.Service = server.service();
        client.TimeoutMs = 3000;
    }

    void expectUntouched()
    {
        // A client that has taken no reply holds 48 zero bytes and the time 0.0. This check
        // therefore fits only as long as no query of this client has succeeded.
        EXPECT_EQ(replyBytes(client), QByteArray(48, '\0'));
        EXPECT_EQ(client.ReplyTime(), 0.0);
    }

    // Declared ahead of the client, so the server is still there when the client is destroyed.
    FakeNtpServer server;
    TSNTPSend client;
};

TEST_F(SntpExchange, SendsOneVersion3ClientRequestWithARandomTransmitTimeAndDecodesTheReply)
{
    server.setReply(kJune2003);
    const long long before = realClockUs();
    ASSERT_TRUE(client.QueryServer());
    // Taken between the two queries: an arrival later than this can belong to the second answer
    // alone, which the last check of this test relies on.
    const long long after = realClockUs();
    ASSERT_TRUE(client.QueryServer());

    const auto got = server.received();
    ASSERT_EQ(got.size(), 2u);
    expectOurRequest(got[0].data);
    expectOurRequest(got[1].data);
    EXPECT_NE(got[0].data.mid(40), got[1].data.mid(40)) << "a new transmit time for every request";
    // The server sees the client's own local port as the sender, so the request left through the
    // socket that localPort describes.
    EXPECT_EQ(got[0].sourcePort, client.localPort());
    EXPECT_EQ(replyBytes(client), kJune2003);
    // The reply kept is the one to the second request, recognised by that request's transmit time.
    EXPECT_EQ(originOf(client), got[1].data.mid(40));
    EXPECT_DOUBLE_EQ(client.ReplyTime(), kJune2003Value);
    EXPECT_GE(client.ArrivalUs(), before);
    EXPECT_LE(client.ArrivalUs(), realClockUs());
    EXPECT_GT(client.ArrivalUs(), after) << "the second answer's arrival";
}

namespace {
// Takes the packet by value, so the shared constants stay unchanged. Index 0 holds leap indicator,
// version and mode together; index 1 is the stratum.
QByteArray withByte(QByteArray bytes, int index, uint8_t value)
{
    bytes[index] = static_cast<char>(value);
    return bytes;
}

// The length is the total, not the amount added: 68 puts 20 bytes behind a 48-byte packet. It must
// not be smaller than the packet.
QByteArray withTail(QByteArray bytes, int length)
{
    return bytes + QByteArray(length - bytes.size(), '\x5A');
}

// The seconds word for a UTC date-time (era 1 from 2036-02-07 06:28:16 on, as sent).
QByteArray at(const char *isoUtc)
{
    // The text needs its trailing Z; without it Qt would read the date as local time and the
    // seconds word would shift with the time zone.
    return FakeNtpServer::packet(FakeNtpServer::ntpSeconds(QDateTime::fromString(QString::fromLatin1(isoUtc),
                                                                                 Qt::ISODate)),
                                 0);
}

// Reaches the expected value through Qt and not through DecodeTimestamp, so that the two can be
// held against each other. 25569 is the day number of 1 January 1970 counted from 30 December
// 1899.
double valueOf(const char *isoUtc)
{
    const QDateTime t = QDateTime::fromString(QString::fromLatin1(isoUtc), Qt::ISODate);
    return double(t.toMSecsSinceEpoch()) / 86400000.0 + 25569.0;
}

using Answer = FakeNtpServer::Answer;

// What the server (or a forger on its address and port) sends, and what the client
// makes of it. Only an answer in server mode that carries our transmit time back as
// its origin is taken; anything else is passed over and the wait goes on to the
// time-out. Whether the time in an answer may be used is the reply check's word.
struct PlainCase {
    const char *name;
    // Sent in reply to the one request; an empty list is silence. In an Answer the second value is
    // the delay in milliseconds, a true third one sends from another port, and a false fourth one
    // leaves our transmit time out of the origin.
    std::vector<Answer> answers;
    bool accepted;
    QByteArray reply;           // accepted: the reply taken, its origin aside
    double time;                // accepted: ReplyTime
    NtpVerdict verdict;         // accepted: what the reply check says of it
    QueryFailure failure;        // refused: why
    int minMs, maxMs;           // the time taken
    friend void PrintTo(const PlainCase &c, std::ostream *os) { *os << c.name; }
};

// Long enough for the answers that come after 300 ms, and short because each refused row waits it
// out in full.
constexpr int kCaseTimeoutMs = 1000;

PlainCase accepted(const char *name, std::vector<Answer> answers, const QByteArray &reply, double time,
                   NtpVerdict verdict = NtpVerdict::Usable, int minMs = 0)
{
    // The upper bound lies 900 ms above the lower one. For an answer sent at once, that is below
    // the time-out of 1000 ms, so a client that took the reply but still waited to the end would
    // fail.
    return {name, std::move(answers), true, reply, time, verdict, QueryFailure::None, minMs, minMs + 900};
}

// Nothing valid came: the whole time-out, then the failure.
PlainCase refused(const char *name, std::vector<Answer> answers, QueryFailure failure = QueryFailure::BadReply)
{
    // The lower bound is the whole time-out: a bad datagram must not end the wait, since the true
    // answer may still follow. BadReply means that something came from the server's address and
    // port but did not fit; silence and strangers count as NoAnswer. The verdict is a filler that
    // is not compared.
    return {name, std::move(answers), false, {}, 0.0, NtpVerdict::Usable, failure, kCaseTimeoutMs,
            kCaseTimeoutMs + 1500};
}

// Its time lies in 1968, so a forgery taken by mistake shows both in the bytes and in the decoded
// time.
const QByteArray kForged = FakeNtpServer::packet(0x80000000u, 0);
constexpr NtpVerdict kBeforeBuild = NtpVerdict::BeforeBuild;
// A Kiss-o'-Death "RATE" with June 2003 in its timestamps.
QByteArray kissRate()
{
    // 0xE4 is 11 100 100 in bits: leap indicator 3, version 4, server mode. Stratum 0 marks the
    // kiss, and bytes 12 to 15 carry its code. As leap indicator 3 alone means unsynchronised, the
    // expected KissRate verdict also shows that the kiss goes first.
    QByteArray bytes = withByte(withByte(kJune2003, 0, 0xE4), 1, 0);
    return bytes.replace(12, 4, "RATE");
}
// Must stay below kJune2003: objects in one file are initialised in the order of their
// definitions, and kissRate copies that packet.
const QByteArray kKissRate = kissRate();
} // namespace

// SntpExchange already derives from Test, so the parameter comes in through WithParamInterface;
// TestWithParam would bring a second Test base.
class PlainSntp : public SntpExchange, public ::testing::WithParamInterface<PlainCase> {};

TEST_P(PlainSntp, TakesOnlyTheAnswerToItsRequest)
{
    const PlainCase &c = GetParam();
    server.setAnswers(c.answers);
    client.TimeoutMs = kCaseTimeoutMs;
    const auto start = Clock::now();
    EXPECT_EQ(client.QueryServer(), c.accepted);
    const long long took = msSince(start);
    EXPECT_GE(took, c.minMs);
    EXPECT_LE(took, c.maxMs);
    // One request for the whole wait, even when junk arrives or nothing does.
    EXPECT_EQ(server.receivedCount(), 1u);
    if (!c.accepted) {
        EXPECT_EQ(client.LastFailure(), c.failure);
        // Holds because the client is new in each row, so there is no earlier reply that it could
        // have kept.
        expectUntouched();
        return;
    }
    EXPECT_EQ(client.LastFailure(), QueryFailure::None);
    EXPECT_EQ(replyBytes(client), c.reply.left(48));
    EXPECT_EQ(originOf(client), server.received()[0].data.mid(40));
    // Half a millisecond, expressed in days. It leaves room for the two ways of computing the
    // value, and for the row whose fraction is 1, about 0.23 ns.
    EXPECT_NEAR(client.ReplyTime(), c.time, 0.0005 / 86400);
    // Run by the test on the reply the client kept: QueryServer returns true for these replies
    // even when the verdict is not Usable.
    EXPECT_EQ(checkNtpReply(client.Reply()).verdict, c.verdict);
}

// The low three bits of byte 0 are the mode and decide here: 0x1C is version 3 with server mode 4
// and is taken, while 0x1B is mode 3, 0x21 mode 1 and 0x25 mode 5. FirstSecondOfEra1 uses a
// fraction of 1 because seconds and fraction both zero count as no time at all, as in
// ZeroTransmitTime.
INSTANTIATE_TEST_SUITE_P(
    Answers, PlainSntp,
    ::testing::Values(
        // Taken here; the reply check refuses a time of 2003 as one before the build.
        accepted("Ordinary", {{kJune2003}}, kJune2003, kJune2003Value, kBeforeBuild),
        accepted("WithAnAuthenticatorBehind", {{withTail(kJune2003, 68)}}, kJune2003, kJune2003Value, kBeforeBuild),
        accepted("Large", {{withTail(kJune2003, 1200)}}, kJune2003, kJune2003Value, kBeforeBuild),
        accepted("Version3", {{withByte(kJune2003, 0, 0x1C)}}, withByte(kJune2003, 0, 0x1C), kJune2003Value,
                 kBeforeBuild),
        refused("ClientModeEchoed", {{withByte(kJune2003, 0, 0x1B)}}),
        refused("SymmetricActiveMode", {{withByte(kJune2003, 0, 0x21)}}),
        refused("BroadcastMode", {{withByte(kJune2003, 0, 0x25)}}),
        refused("WrongOrigin", {{kJune2003, 0, false, false}}),
        refused("OneByteShort", {{kJune2003.left(47)}}),
        refused("Empty", {{QByteArray()}}),
        refused("Silent", {}, QueryFailure::NoAnswer),
        refused("ForgedFromAnotherPort", {{kJune2003, 0, true}}, QueryFailure::NoAnswer),
        accepted("ForgedThenTheAnswer", {{kForged, 0, false, false}, {kJune2003, 300}}, kJune2003, kJune2003Value,
                 kBeforeBuild, 300),
        accepted("ClientModeThenTheAnswer", {{withByte(kForged, 0, 0x1B)}, {kJune2003, 300}}, kJune2003,
                 kJune2003Value, kBeforeBuild, 300),
        accepted("ShortThenTheAnswer", {{kForged.left(47)}, {kJune2003, 300}}, kJune2003, kJune2003Value,
                 kBeforeBuild, 300),
        accepted("AnswerThenAForgery", {{kJune2003}, {kForged, 0, false, false}}, kJune2003, kJune2003Value,
                 kBeforeBuild),
        // Taken here; the reply check refuses the time.
        accepted("Unsynchronised", {{withByte(kJune2003, 0, 0xE4)}}, withByte(kJune2003, 0, 0xE4), kJune2003Value,
                 NtpVerdict::Unsynchronised),
        accepted("Stratum16", {{withByte(kJune2003, 1, 16)}}, withByte(kJune2003, 1, 16), kJune2003Value,
                 NtpVerdict::Unsynchronised),
        accepted("KissRate", {{kKissRate}}, kKissRate, kJune2003Value, NtpVerdict::KissRate),
        accepted("ZeroTransmitTime", {{FakeNtpServer::packet(0, 0)}}, FakeNtpServer::packet(0, 0),
                 DecodeTimestamp(0, 0), NtpVerdict::ZeroTime),
        // The years around the wrap of the seconds word.
        accepted("In2035", {{at("2035-06-01T00:00:00Z")}}, at("2035-06-01T00:00:00Z"), valueOf("2035-06-01T00:00:00Z")),
        accepted("SecondBeforeTheWrap", {{at("2036-02-07T06:28:14Z")}}, at("2036-02-07T06:28:14Z"),
                 valueOf("2036-02-07T06:28:14Z")),
        accepted("LastSecondOfEra0", {{at("2036-02-07T06:28:15Z")}}, at("2036-02-07T06:28:15Z"),
                 valueOf("2036-02-07T06:28:15Z")),
        accepted("FirstSecondOfEra1", {{FakeNtpServer::packet(0, 1)}}, FakeNtpServer::packet(0, 1),
                 valueOf("2036-02-07T06:28:16Z")),
        accepted("SecondAfterTheWrap", {{at("2036-02-07T06:28:17Z")}}, at("2036-02-07T06:28:17Z"),
                 valueOf("2036-02-07T06:28:17Z")),
        accepted("In2040", {{at("2040-01-01T00:00:00Z")}}, at("2040-01-01T00:00:00Z"), valueOf("2040-01-01T00:00:00Z"))),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SntpExchange, DatagramFromAnotherPortIsNeverTheReply)
{
    // The same second as the true answer but without its half second, so the byte comparison tells
    // the two apart.
    const QByteArray wrong = FakeNtpServer::packet(0xC29C2440u, 0);
    server.setAnswers({{wrong, 0, true}, {kJune2003, 300, false}});
    const auto start = Clock::now();
    ASSERT_TRUE(client.QueryServer());
    // The stranger's datagram is sent at once, the true answer after 300 ms; a shorter time would
    // mean that the first one ended the wait.
    EXPECT_GE(msSince(start), 300);
    EXPECT_EQ(replyBytes(client), kJune2003);

    // Only the stranger answers: it must not count now or later.
    server.setAnswers({{wrong, 0, true}});
    client.TimeoutMs = 500;
    EXPECT_FALSE(client.QueryServer());
    // The second silent round catches a stranger's datagram that was left in the socket by the
    // query before.
    server.setSilent();
    EXPECT_FALSE(client.QueryServer());
    // Still the reply of the first, successful query: the failures since then have not cleared it.
    EXPECT_EQ(replyBytes(client), kJune2003);
}

TEST_F(SntpExchange, SilentServerTimesOutWithoutRetransmission)
{
    server.setSilent();
    client.TimeoutMs = 700;
    const auto start = Clock::now();
    EXPECT_FALSE(client.QueryServer());
    EXPECT_GE(msSince(start), 700);
    // One request after the full 700 ms: the client does not ask again within a query.
    EXPECT_EQ(server.receivedCount(), 1u);
    expectUntouched();
}

TEST_F(SntpExchange, ZeroTimeoutLooksOnce)
{
    server.setSilent();
    // Zero has to mean no waiting, neither an endless wait nor a default one, hence the upper
    // bound below.
    client.TimeoutMs = 0;
    const auto start = Clock::now();
    EXPECT_FALSE(client.QueryServer());
    EXPECT_LT(msSince(start), 1000);
    expectUntouched();
}

// Past its deadline the wait reads no more: junk already queued, however much, does
// not keep it going (as a server sending junk faster than it is read would), and an
// answer that comes in meanwhile is not taken.
TEST_F(SntpExchange, PastTheDeadlineQueuedJunkIsNotReadOn)
{
    client.TimeoutMs = 0;
    // Whether the answer comes in while junk is still being read is up to the
    // scheduler: a few rounds make it certain that it sometimes does.
    for (int round = 0; round < 30 && !HasFailure(); ++round) {
        SCOPED_TRACE(round);
        // What a first request brings: more junk than is read in a moment, left queued.
        server.setAnswers(std::vector<Answer>(150, Answer{kForged, 0, false, false}));
        EXPECT_FALSE(client.QueryServer());
        // Waits until all 150 datagrams are sent, so that the next query starts with them in its
        // socket. Going on earlier would test an almost empty queue.
        ASSERT_TRUE(server.waitUntilAnswered(5000));
        // The next request gets its answer at once, but its wait is already over.
        server.setReply(kJune2003);
        // The answer is valid and fits this request, yet must be refused: with a time-out of 0 the
        // deadline has passed by the time the junk has been read.
        EXPECT_FALSE(client.QueryServer());
        ASSERT_TRUE(server.waitUntilAnswered(5000));
    }
    expectUntouched();
}

TEST_F(SntpExchange, RefusedPortFailsAtOnce)
{
    // Nothing listens on this port, so the system reports the datagram as refused.
    client.Service = QString::number(closedPort());
    client.TimeoutMs = 5000;
    const auto start = Clock::now();
    EXPECT_FALSE(client.QueryServer());
    // Well below the 5000 ms time-out, so it was the refusal that ended the query and not the
    // clock.
    EXPECT_LT(msSince(start), 2500);
    expectUntouched();
}

TEST_F(SntpExchange, NoDestinationSendsNothingAndFailsAtOnce)
{
    struct Case {
        const char *name;
        QString host;
        QString service;
        QueryFailure failure;
    };
    // The address with a blank in front would reach the running server if it were trimmed, so that
    // row also guards the count of 0 at the end. With an unknown service the host itself resolves,
    // hence NoAnswer and not NameNotFound.
    const Case cases[] = {
        {"unresolvable name", QStringLiteral("no-such-host.invalid"), server.service(), QueryFailure::NameNotFound},
        {"blank kept in front of the address", QStringLiteral(" 127.0.0.1"), server.service(),
         QueryFailure::NameNotFound},
        {"empty host", QString(), server.service(), QueryFailure::NameNotFound},
        {"unknown service gives port 0", QStringLiteral("127.0.0.1"), QStringLiteral("no-such-service"),
         QueryFailure::NoAnswer},
    };
    // The rows share one client. The untouched check still fits in each of them, because none of
    // the queries succeeds.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        client.ServerHost = c.host;
        client.Service = c.service;
        client.TimeoutMs = 5000;
        const auto start = Clock::now();
        EXPECT_FALSE(client.QueryServer());
        EXPECT_LT(msSince(start), 2500);
        EXPECT_EQ(client.LastFailure(), c.failure);
        expectUntouched();
    }
    EXPECT_EQ(server.receivedCount(), 0u);
}

TEST_F(SntpExchange, TellsWhyItFailed)
{
    // The four queries run on one client on purpose of the order: LastFailure describes the latest
    // query, so each step must replace the kind left by the one before, and the final success must
    // set it back to None.
    server.setSilent();
    client.TimeoutMs = 300;
    EXPECT_FALSE(client.QueryServer());
    EXPECT_EQ(client.LastFailure(), QueryFailure::NoAnswer);
    // One byte short of the 48 a reply needs.
    server.setReply(QByteArray(47, '\x11'));
    EXPECT_FALSE(client.QueryServer());
    EXPECT_EQ(client.LastFailure(), QueryFailure::BadReply);
    server.setReply(withByte(kJune2003, 0, 0x1B));
    EXPECT_FALSE(client.QueryServer());
    EXPECT_EQ(client.LastFailure(), QueryFailure::BadReply);
    server.setReply(kJune2003);
    EXPECT_TRUE(client.QueryServer());
    EXPECT_EQ(client.LastFailure(), QueryFailure::None);
}

TEST_F(SntpExchange, ResolvesHostNames)
{
    client.ServerHost = QStringLiteral("localhost");
    ASSERT_TRUE(client.QueryServer());
    EXPECT_EQ(server.receivedCount(), 1u);
}

TEST_F(SntpExchange, SecondCallUsesTheSamePortAndAFailureKeepsTheResults)
{
    server.setReply(kJune2003);
    ASSERT_TRUE(client.QueryServer());
    const uint16_t port = client.localPort();
    EXPECT_NE(port, 0);

    // One second and a quarter further than a whole June 2003 second, so both the bytes and the
    // value differ from the first reply and a stale result would show.
    const QByteArray later = FakeNtpServer::packet(0xC29C2441u, 0x40000000u);
    server.setReply(later);
    ASSERT_TRUE(client.QueryServer());
    EXPECT_EQ(replyBytes(client), later);
    const double laterValue = client.ReplyTime();
    EXPECT_DOUBLE_EQ(laterValue, (3265012801.0 + 0.25) / 86400.0 + 2.0);

    client.TimeoutMs = 300;
    // Two kinds of failure follow, a short reply and silence; after both, the bytes and the time
    // of the last good reply must still stand.
    server.setReply(QByteArray(47, '\x11'));
    EXPECT_FALSE(client.QueryServer());
    server.setSilent();
    EXPECT_FALSE(client.QueryServer());
    EXPECT_EQ(replyBytes(client), later);
    EXPECT_EQ(client.ReplyTime(), laterValue);

    const auto got = server.received();
    // Two successes and two failures make four requests, and all of them must come from the port
    // noted after the first: the socket is not replaced after a failure.
    ASSERT_EQ(got.size(), 4u);
    for (const auto &r : got)
        EXPECT_EQ(r.sourcePort, port);
    EXPECT_EQ(client.localPort(), port);
}

// A late answer carries the earlier request's transmit time: the next call, with a
// request of its own, passes it over.
TEST_F(SntpExchange, LateAnswerToAnEarlierRequestIsNotTaken)
{
    // The answer leaves after 600 ms, long after the query has given up at 100 ms.
    server.setAnswers({{kJune2003, 600, false}});
    client.TimeoutMs = 100;
    EXPECT_FALSE(client.QueryServer());
    expectUntouched();
    // Without this wait the second query could end before the late answer is sent, and would prove
    // nothing.
    ASSERT_TRUE(server.waitUntilAnswered(5000));

    server.setSilent();
    client.TimeoutMs = 300;
    EXPECT_FALSE(client.QueryServer());
    // BadReply and not NoAnswer shows that the late datagram was read and passed over: it came
    // from the right address and port but carried the wrong origin.
    EXPECT_EQ(client.LastFailure(), QueryFailure::BadReply);
    expectUntouched();
    EXPECT_EQ(server.receivedCount(), 2u);
}

TEST_F(SntpExchange, LateReplyOfAnotherServerIsDropped)
{
    server.setAnswers({{kJune2003, 500, false}});
    client.TimeoutMs = 100;
    EXPECT_FALSE(client.QueryServer());
    // The first server's answer has to be on its way before the client turns to the other one.
    ASSERT_TRUE(server.waitUntilAnswered(5000));

    FakeNtpServer other;
    other.setSilent();
    // The client keeps its socket but now asks another port, so the datagram waiting there comes
    // from a server it is no longer asking.
    client.Service = other.service();
    client.TimeoutMs = 300;
    EXPECT_FALSE(client.QueryServer());
    expectUntouched();
    EXPECT_EQ(other.receivedCount(), 1u);
}

TEST(SntpClient, UsesTheNtpServicePort)
{
    // Ports below 1024 normally need a privilege to bind, so this test depends on the rights it is
    // run with.
    FakeNtpServer server(123);
    server.setReply(kJune2003);
    TSNTPSend client;
    client.ServerHost = QStringLiteral("127.0.0.1");
    client.TimeoutMs = 3000;
    // Service is left at its default here. The name is turned into port 123 by the system's
    // service list, which the request reaching this server confirms.
    EXPECT_EQ(client.Service, QStringLiteral("ntp"));
    ASSERT_TRUE(client.QueryServer());
    EXPECT_EQ(server.receivedCount(), 1u);
    EXPECT_DOUBLE_EQ(client.ReplyTime(), kJune2003Value);
}

TEST(SntpClient, WithoutASocketEveryQueryFailsAtOnce)
{
    // Created before the limit is lowered, because it needs a descriptor of its own.
    FakeNtpServer server;
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit none = old;
    // Just the soft limit goes to 0: open descriptors keep working, new ones fail, and the
    // untouched hard limit allows the old value to be restored.
    none.rlim_cur = 0;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
    // On the heap, so that it is built between the two setrlimit calls and outlives them.
    auto client = std::make_unique<TSNTPSend>(); // no descriptor left for its socket
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);

    client->ServerHost = QStringLiteral("127.0.0.1");
    client->Service = server.service();
    client->TimeoutMs = 3000;
    const auto start = Clock::now();
    // Descriptors can be had again by now, yet the query still has to fail: the client stays
    // without the socket it could not get when it was built.
    EXPECT_FALSE(client->QueryServer());
    EXPECT_LT(msSince(start), 1500);
    EXPECT_EQ(server.receivedCount(), 0u);
    // Port 0 stands for having no socket.
    EXPECT_EQ(client->localPort(), 0);
}

namespace {

// Puts text over a system file for the rest of the test (inside the sandbox's own
// mount namespace), e.g. a private /etc/hosts.
class FileOver {
public:
    FileOver(const char *target, const QByteArray &text) : m_target(target)
    {
        m_file.setAutoRemove(true);
        if (m_file.open()) {
            m_file.write(text);
            // The text must have left Qt's buffer before the file is mounted, or a reader of the
            // target would find it empty.
            m_file.flush();
            // A bind mount covers the target without changing it, and processes started later in
            // the same mount namespace see it too. If opening or mounting fails, m_mounted stays
            // false, so a test has to check mounted() before it relies on the text.
            m_mounted = ::mount(m_file.fileName().toLocal8Bit().constData(), target, nullptr, MS_BIND, nullptr) == 0;
        }
    }
    ~FileOver()
    {
        // The body of the destructor runs before m_file is destroyed, so the mount is gone by the
        // time the temporary file is removed.
        if (m_mounted)
            ::umount(m_target);
    }
    bool mounted() const { return m_mounted; }

private:
    // Keeps the pointer, not a copy: the path must outlive the object, as the string literals
    // passed here do.
    const char *m_target;
    QTemporaryFile m_file;
    bool m_mounted = false;
};

std::string addressText(const net::Address &a)
{
    // Large enough for both families, and zeroed, so a failed conversion gives an empty text.
    char text[INET6_ADDRSTRLEN] = {};
    if (a.family() == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 &>(a.storage).sin6_addr, text, sizeof text);
    else
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in &>(a.storage).sin_addr, text, sizeof text);
    return text;
}

// Why nothing could be sent: each kind fails at once, and sends nothing.
struct NoSendCase {
    const char *name;
    const char *host;
    // What LastFailure has to report, the part that sets the rows apart; the speed limit is the
    // same for all of them.
    QueryFailure failure;
    friend void PrintTo(const NoSendCase &c, std::ostream *os) { *os << c.name; }
};

class SntpNoSend : public ::testing::TestWithParam<NoSendCase> {};

TEST_P(SntpNoSend, FailsAtOnceWithItsKind)
{
    // Comes before the mount, so that a run outside the sandbox stops here and does not try to
    // cover the machine's own resolver file.
    ASSERT_TRUE(insideUserNamespace()) << "run through tests/support/sandbox.sh";
    // A resolver nobody can reach: this network has no route to it (nothing leaves the sandbox).
    FileOver resolver("/etc/resolv.conf", "nameserver 192.0.2.53\noptions timeout:1 attempts:1\n");
    ASSERT_TRUE(resolver.mounted()) << std::strerror(errno);
    TSNTPSend client;
    client.ServerHost = QString::fromUtf8(GetParam().host);
    client.Service = QStringLiteral("123");
    client.TimeoutMs = 5000;
    const auto start = Clock::now();
    EXPECT_FALSE(client.QueryServer());
    EXPECT_LT(msSince(start), 2500);
    EXPECT_EQ(client.LastFailure(), GetParam().failure);
}

// Both names run against the same dead resolver, yet the one under .invalid counts as not found
// and the other as not resolvable now. The two numeric addresses need no resolver and fail for
// want of a route.
INSTANTIATE_TEST_SUITE_P(
    Kinds, SntpNoSend,
    ::testing::Values(NoSendCase{"NameUnderInvalid", "time.no-such-host.invalid", QueryFailure::NameNotFound},
                      NoSendCase{"ResolverUnreachable", "time.example.org", QueryFailure::NameLookupFailed},
                      NoSendCase{"NoRouteIPv4", "192.0.2.1", QueryFailure::NoNetwork},
                      NoSendCase{"NoRouteIPv6", "2001:db8::5", QueryFailure::NoNetwork}),
    [](const auto &info) { return std::string(info.param.name); });

// A resolver that takes its time (here one that never answers) holds the query only
// as long as its limit; the name counts as not resolvable now.
TEST(SntpClient, ResolverThatDoesNotAnswerIsGivenUpAfterTheLookUpLimit)
{
    ASSERT_TRUE(insideUserNamespace()) << "run through tests/support/sandbox.sh";
    // Stands in for a DNS server: on port 53 it receives the look-up's question and stays silent.
    FakeNtpServer resolver(53);
    resolver.setSilent();
    FileOver conf("/etc/resolv.conf", "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n");
    ASSERT_TRUE(conf.mounted()) << std::strerror(errno);
    TSNTPSend client;
    client.ServerHost = QStringLiteral("time.example.org");
    client.Service = QStringLiteral("123");
    // Far below the 30 s the resolver file allows and below TimeoutMs as well, so an end between
    // 500 and 2500 ms can come from this limit alone.
    client.LookupTimeoutMs = 500;
    client.TimeoutMs = 5000;
    const auto start = Clock::now();
    EXPECT_FALSE(client.QueryServer());
    EXPECT_GE(msSince(start), 500);
    EXPECT_LT(msSince(start), 2500);
    EXPECT_EQ(client.LastFailure(), QueryFailure::NameLookupFailed);
    // Without this check, a look-up that failed before sending a question could pass as one that
    // was given up.
    EXPECT_TRUE(resolver.waitForRequests(1, 5000)) << "the resolver was asked";
}

// A program that looks a name up and ends at once leaves no look-up thread running,
// also when its resolver never answers (resolv.conf alone would have glibc wait 60 s):
// the caller is held only until its limit, and the program's end not for long.
struct LookupAtExitCase {
    // Host and limit are handed to the program as arguments. The code is what its look-up must
    // report: 0 for success, otherwise an EAI_ value.
    const char *name;
    const char *host;
    int limitMs;
    int code;
    friend void PrintTo(const LookupAtExitCase &c, std::ostream *os) { *os << c.name; }
};

class LookupAtExit : public ::testing::TestWithParam<LookupAtExitCase> {};

TEST_P(LookupAtExit, NoLookUpOutlivesTheProgram)
{
    ASSERT_TRUE(insideUserNamespace()) << "run through tests/support/sandbox.sh";
    const LookupAtExitCase &c = GetParam();
    FakeNtpServer resolver(53);
    resolver.setSilent();
    FileOver conf("/etc/resolv.conf", "nameserver 127.0.0.1\noptions timeout:30 attempts:2\n");
    // The entry here.test lets one row be answered from this file, without a question to the
    // silent resolver.
    FileOver hosts("/etc/hosts", "127.0.0.1 localhost\n127.0.0.1 here.test\n");
    ASSERT_TRUE(conf.mounted() && hosts.mounted()) << std::strerror(errno);
    QProcess program;
    // A process of its own, because threads left over and a delayed end belong to a whole program
    // and cannot be seen from within this one. It inherits the mount namespace and so reads the
    // two files above.
    program.start(QStringLiteral(QUORVEL_LOOKUP_AT_EXIT), {QString::fromLatin1(c.host), QString::number(c.limitMs)});
    ASSERT_TRUE(program.waitForFinished(30000)) << "still running after 30 s";
    const QString out = QString::fromLatin1(program.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(program.readAllStandardError());
    ASSERT_EQ(program.exitStatus(), QProcess::NormalExit) << err.toStdString();
    EXPECT_EQ(program.exitCode(), 0) << out.toStdString() << err.toStdString();
    // Picks the integer behind "key=" out of the program's output, so "code=-3" gives -3. A
    // missing key gives -1000000, which matches neither the expected codes nor the 0 for threads
    // left.
    const auto number = [&](const char *key) {
        const QRegularExpressionMatch m =
            QRegularExpression(QString::fromLatin1(key) + QStringLiteral("=(-?\\d+)")).match(out);
        return m.hasMatch() ? m.captured(1).toLongLong() : -1000000LL;
    };
    EXPECT_EQ(number("code"), c.code) << out.toStdString();
    // The caller may overrun its limit by 1500 ms: with a limit of 500 ms, it must be free again
    // before 2000 ms.
    EXPECT_LT(number("took-ms"), c.limitMs + 1500) << out.toStdString();
    EXPECT_EQ(number("threads-left"), 0) << out.toStdString();
    // The look-up's DNS client was given about the caller's time; the end waits 2 s at most.
    EXPECT_GE(number("held-ms"), 0) << out.toStdString();
    EXPECT_LT(number("held-ms"), 4000) << out.toStdString();
    // Just the row that runs out of time has to reach the resolver; a name found in the hosts file
    // needs no question.
    if (c.code == EAI_AGAIN) {
        EXPECT_TRUE(resolver.waitForRequests(1, 5000)) << "the resolver was asked";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Resolvers, LookupAtExit,
    ::testing::Values(LookupAtExitCase{"AnsweredFromTheHostsFile", "here.test", 3000, 0},
                      LookupAtExitCase{"NeverAnswered", "time.example.org", 500, EAI_AGAIN}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SntpClient, LoopbackDownIsNoNetwork)
{
    // Has to come before the client is built, because a socket belongs to the network namespace in
    // which it was created.
    ASSERT_TRUE(enterNetworkWithoutLoopback()) << std::strerror(errno);
    TSNTPSend client;
    client.ServerHost = QStringLiteral("127.0.0.1");
    client.Service = QStringLiteral("123");
    client.TimeoutMs = 3000;
    const auto start = Clock::now();
    EXPECT_FALSE(client.QueryServer());
    EXPECT_LT(msSince(start), 1500);
    EXPECT_EQ(client.LastFailure(), QueryFailure::NoNetwork);
    // Once it is up, the same client asks.
    ASSERT_EQ(std::system("ip link set lo up"), 0);
    // Built after the interface is up. The client is still the one that failed before, so a
    // network that comes back needs no new client.
    FakeNtpServer server(123);
    EXPECT_TRUE(client.QueryServer());
    EXPECT_EQ(server.receivedCount(), 1u);
}

TEST(SntpClient, AsksIPv6Addresses)
{
    // Port 0 lets the system pick a free one; service() then tells the client which it is.
    FakeNtpServer server(0, "::1");
    server.setReply(kJune2003);
    TSNTPSend client;
    client.ServerHost = QStringLiteral("::1");
    client.Service = server.service();
    client.TimeoutMs = 3000;
    ASSERT_TRUE(client.QueryServer());
    EXPECT_DOUBLE_EQ(client.ReplyTime(), kJune2003Value);
    const auto got = server.received();
    ASSERT_EQ(got.size(), 1u);
    // The request has the same form over IPv6 as over IPv4, and the port check after it ties it to
    // the client's own socket.
    expectOurRequest(got[0].data);
    EXPECT_EQ(got[0].sourcePort, client.localPort());
}

// A name with two addresses, in the order the resolver gives them: each asked in
// turn, the next one after a second of silence or at once after a refusal; a late
// reply of the first still counts.
struct TwoAddressCase {
    const char *name;
    // When false, no server is bound to the first address, so the port there refuses the request.
    bool firstListens;
    std::vector<FakeNtpServer::Answer> first;
    std::vector<FakeNtpServer::Answer> second;
    bool answered;
    int minMs, maxMs;
    // How many requests the second address must have seen. It is 1 even in the row where the first
    // one answers in the end, as the second has been asked by then.
    size_t secondAsked;
    friend void PrintTo(const TwoAddressCase &c, std::ostream *os) { *os << c.name; }
};

class SntpTwoAddresses : public ::testing::TestWithParam<TwoAddressCase> {};

TEST_P(SntpTwoAddresses, AsksThemInTurn)
{
    ASSERT_TRUE(insideUserNamespace()) << "run through tests/support/sandbox.sh";
    const TwoAddressCase &c = GetParam();
    FileOver hosts("/etc/hosts", "::1 two.test\n127.0.0.1 two.test\n127.0.0.1 localhost\n");
    ASSERT_TRUE(hosts.mounted()) << std::strerror(errno);
    std::vector<net::Address> addresses;
    // Resolves the name ahead of the client, because the order of the lines in the hosts file need
    // not be the order in which the resolver gives the addresses. The servers below are placed by
    // the order found here.
    ASSERT_EQ(net::resolve("two.test", "123", SOCK_DGRAM, net::Deadline(5000), addresses), 0);
    ASSERT_EQ(addresses.size(), 2u);
    const std::string firstAddress = addressText(addresses[0]);
    const std::string secondAddress = addressText(addresses[1]);

    // This one takes a free port and the other then binds the same number on its own address: the
    // client has a single Service for both addresses.
    FakeNtpServer second(0, secondAddress.c_str());
    second.setAnswers(c.second);
    std::unique_ptr<FakeNtpServer> first;
    if (c.firstListens) {
        first = std::make_unique<FakeNtpServer>(second.port(), firstAddress.c_str());
        first->setAnswers(c.first);
    }
    TSNTPSend client;
    client.ServerHost = QStringLiteral("two.test");
    client.Service = second.service();
    client.TimeoutMs = 3000;
    const auto start = Clock::now();
    EXPECT_EQ(client.QueryServer(), c.answered);
    const long long took = msSince(start);
    EXPECT_GE(took, c.minMs);
    EXPECT_LE(took, c.maxMs);
    if (first) {
        // Exactly one request, also when the first address stays silent: the client moves on and
        // does not ask it again.
        EXPECT_EQ(first->receivedCount(), 1u);
    }
    EXPECT_EQ(second.receivedCount(), c.secondAsked);
    if (c.answered) {
        EXPECT_EQ(replyBytes(client), kJune2003);
    }
}

// The second address is asked after 1000 ms of silence, so FirstSilent takes at least that long,
// while FirstRefuses must end within 900 ms, before that step is due. FirstAnswersLate gets its
// reply at 1500 ms, with the second already asked. BothSilent ends between 3000 and 4500 ms: the
// time-out covers both addresses together, not 3000 ms for each.
INSTANTIATE_TEST_SUITE_P(
    Cases, SntpTwoAddresses,
    ::testing::Values(
        TwoAddressCase{"FirstSilent", true, {}, {{kJune2003}}, true, 1000, 2500, 1},
        TwoAddressCase{"FirstRefuses", false, {}, {{kJune2003}}, true, 0, 900, 1},
        TwoAddressCase{"FirstAnswersLate", true, {{kJune2003, 1500}}, {}, true, 1500, 2900, 1},
        TwoAddressCase{"BothSilent", true, {}, {}, false, 3000, 4500, 1}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
