// The NTS client's network steps are bounded: a key-exchange port that takes the
// connection and then says nothing, or refuses it, ends the update in time. And the
// time it hands on is that of the reply it accepted.
#include "sntp/NtsClient.h"
#include "sntp/ServerEntry.h"
#include "support/HostileNts.h"
#include "support/LoopbackSocket.h"
#include "support/Namespace.h"
#include "support/TestPki.h"

#include <QElapsedTimer>
#include <ctime>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A listening TCP socket on 127.0.0.1 that accepts (the kernel completes the
// handshake) and never writes a byte.
class SilentListener {
public:
    SilentListener()
    {
        uint16_t port = 0;
        m_fd = loopbackSocket(SOCK_STREAM, port);
        if (m_fd >= 0 && ::listen(m_fd, 4) == 0)
            m_port = port;
    }
    ~SilentListener()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    uint16_t port() const { return m_port; }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

TEST(NtsClientTimeouts, SilentKeyExchangePortEndsAfterTheTlsTimeOut)
{
    SilentListener listener;
    ASSERT_NE(listener.port(), 0);
    NtsClient client;
    QElapsedTimer timer;
    timer.start();
    const QueryOutcome outcome = client.query(parseServerEntry(QStringLiteral("nts://127.0.0.1:%1").arg(listener.port())));
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.failure, QueryFailure::KeNoAnswer);
    EXPECT_GE(timer.elapsed(), client.tlsTimeoutMs - 100);
    EXPECT_LT(timer.elapsed(), client.tlsTimeoutMs + 3000);
    EXPECT_LE(client.totalTimeoutMs, 15000);
}

TEST(NtsClientTimeouts, RefusedKeyExchangePortEndsAtOnce)
{
    uint16_t port;
    {
        SilentListener closed; // its port, free again once it is closed
        port = closed.port();
    }
    QElapsedTimer timer;
    timer.start();
    const QueryOutcome outcome = NtsClient().query(parseServerEntry(QStringLiteral("nts://127.0.0.1:%1").arg(port)));
    EXPECT_EQ(outcome.failure, QueryFailure::KeNoAnswer);
    EXPECT_LT(timer.elapsed(), 2000) << "waited for a connection that was refused";
}

// No way to the key-exchange server at all (the sandbox has loopback only, as a
// computer before its network is up): said at once as no network, not as a server
// that does not answer.
TEST(NtsClientTimeouts, NoRouteToTheServerIsNoNetwork)
{
    ASSERT_TRUE(insideUserNamespace()) << "run through tests/support/sandbox.sh";
    for (const char *entry : {"nts://192.0.2.1", "nts://[2001:db8::5]:4460"}) {
        SCOPED_TRACE(entry);
        QElapsedTimer timer;
        timer.start();
        const QueryOutcome outcome = NtsClient().query(parseServerEntry(QString::fromLatin1(entry)));
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.failure, QueryFailure::NoNetwork);
        EXPECT_LT(timer.elapsed(), 1500);
    }
}

TEST(NtsClientTimeouts, MalformedEntryIsNoServer)
{
    const QueryOutcome outcome = NtsClient().query(parseServerEntry(QStringLiteral("nts://[::1")));
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.failure, QueryFailure::NameNotFound);
}

// After a NAK the client waits on; the offset must then belong to the good reply
// that came 100 ms later, at the moment the kernel received it.
TEST(NtsClientReply, ArrivalIsThatOfTheAcceptedReply)
{
    ASSERT_TRUE(insideUserNamespace()) << "run through tests/support/sandbox.sh";
    const TestPki pki;
    ASSERT_TRUE(pki.made()) << pki.error().toStdString();
    HostileNtsServer::Behaviour nakFirst;
    nakFirst.ntp = HostileNtsServer::NtpMode::NakThenGood;
    HostileNtsServer server(pki.path(), QStringLiteral("127.0.0.1"), nakFirst);
    ASSERT_TRUE(server.start()) << server.errorString().toStdString();
    QueryOutcome outcome;
    {
        const TestCaTrusted trusted(pki);
        ASSERT_TRUE(trusted.active());
        outcome = NtsClient().query(parseServerEntry(QStringLiteral("nts://127.0.0.1")));
    }
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);

    ASSERT_TRUE(outcome.ok) << static_cast<int>(outcome.failure);
    EXPECT_GE(outcome.arrivalUs, server.lastSentUs()) << "the NAK's arrival, not the good reply's";
    EXPECT_LE(outcome.arrivalUs, static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000);
}

// A NAK gets one fresh key exchange, in the time that is left. With none left, or
// when the fresh one is cut short by the deadline, the NAK is what the run reports:
// never a failure that only the spent time brought about.
struct NakCase {
    const char *name;
    int totalMs;        // the client's whole time
    int ntpMs;          // each NTP exchange's
    int keAnswerAfterMs; // the server's pause before its key-exchange answer
    QueryFailure failure;
    int keyExchanges;
    friend void PrintTo(const NakCase &c, std::ostream *os) { *os << c.name; }
};

class NtsClientNak : public ::testing::TestWithParam<NakCase> {};

TEST_P(NtsClientNak, FreshKeyExchangeOnlyInTheTimeLeft)
{
    ASSERT_TRUE(insideUserNamespace()) << "run through tests/support/sandbox.sh";
    const NakCase &c = GetParam();
    const TestPki pki;
    ASSERT_TRUE(pki.made()) << pki.error().toStdString();
    HostileNtsServer::Behaviour naks;
    naks.ntp = HostileNtsServer::NtpMode::Nak;
    naks.keAnswerAfterMs = c.keAnswerAfterMs;
    HostileNtsServer server(pki.path(), QStringLiteral("127.0.0.1"), naks);
    ASSERT_TRUE(server.start()) << server.errorString().toStdString();
    NtsClient client;
    client.totalTimeoutMs = c.totalMs;
    client.ntpTimeoutMs = c.ntpMs;
    QueryOutcome outcome;
    QElapsedTimer timer;
    {
        const TestCaTrusted trusted(pki);
        ASSERT_TRUE(trusted.active());
        timer.start();
        outcome = client.query(parseServerEntry(QStringLiteral("nts://127.0.0.1")));
    }
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.failure, c.failure);
    EXPECT_EQ(server.keConnections(), c.keyExchanges);
    EXPECT_LT(timer.elapsed(), c.totalMs + 2000);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NtsClientNak,
    ::testing::Values(
        // Time enough for both: the server refused twice.
        NakCase{"TimeLeftForASecondTry", 14000, 500, 0, QueryFailure::CookieRejected, 2},
        // The NAK wait ends with the deadline: no second key exchange is started.
        NakCase{"NoTimeLeft", 1500, 3000, 0, QueryFailure::CookieRejectedOnce, 1},
        // The second key exchange is still waiting for its answer when the time is up.
        NakCase{"SecondTryCutShort", 4000, 1000, 1800, QueryFailure::CookieRejectedOnce, 2}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
