// The NTS client's network steps are bounded: a key-exchange port that takes the
// connection and then says nothing, or refuses it, ends the update in time.
#include "sntp/NtsClient.h"
#include "sntp/ServerEntry.h"

#include <QElapsedTimer>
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
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(m_fd, 4) != 0
            || ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&a), &length) != 0)
            return;
        m_port = ntohs(a.sin_port);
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
    const NtsOutcome outcome = client.query(parseServerEntry(QStringLiteral("nts://127.0.0.1:%1").arg(listener.port())));
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.failure, NtsFailure::KeNoAnswer);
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
    const NtsOutcome outcome = NtsClient().query(parseServerEntry(QStringLiteral("nts://127.0.0.1:%1").arg(port)));
    EXPECT_EQ(outcome.failure, NtsFailure::KeNoAnswer);
    EXPECT_LT(timer.elapsed(), 2000) << "waited for a connection that was refused";
}

TEST(NtsClientTimeouts, MalformedEntryIsNoServer)
{
    const NtsOutcome outcome = NtsClient().query(parseServerEntry(QStringLiteral("nts://[::1")));
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.failure, NtsFailure::NameNotFound);
}

} // namespace
