// The SNTP client against a hostile or broken server on loopback: replies of every length,
// 64 KB datagrams, floods from other ports during the wait, silence. It never takes a
// foreign datagram, never reads more than it received, and returns within its time-out.
#include "sntp/SNTPsend.h"
#include "support/FakeNtpServer.h"
#include "support/Timing.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// The reply taken, but for its origin (our own random transmit time, sent back).
QByteArray replyBytes(const TSNTPSend &c)
{
    return QByteArray(reinterpret_cast<const char *>(&c.Reply()), 48).replace(24, 8, QByteArray(8, '\0'));
}

// Datagrams from other ports of 127.0.0.1 to the client's port, as fast as they go,
// until stopped (bounded in count as well).
class Flood {
public:
    explicit Flood(uint16_t toPort)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(toPort);
        for (int &fd : m_fds)
            fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        m_thread = std::thread([this, to] {
            // Looks like a good reply, so taking it would show in the result.
            const QByteArray fake = FakeNtpServer::packet(0x80000000u, 0);
            for (int i = 0; i < 400000 && !m_stop; ++i) {
                const int fd = m_fds[i % 4];
                if (::sendto(fd, fake.constData(), size_t(fake.size()), 0,
                             reinterpret_cast<const sockaddr *>(&to), sizeof to) > 0)
                    ++sent;
            }
        });
    }
    ~Flood()
    {
        m_stop = true;
        m_thread.join();
        for (int fd : m_fds)
            ::close(fd);
    }
    std::atomic<long> sent{0};

private:
    int m_fds[4];
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

class HostileServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        client.ServerHost = QStringLiteral("127.0.0.1");
        client.Service = server.service();
    }
    FakeNtpServer server;
    TSNTPSend client;
};

TEST_F(HostileServer, RepliesOfEveryLengthUpTo64KB)
{
    client.TimeoutMs = 3000;
    std::vector<int> lengths;
    for (int n = 0; n <= 100; ++n)
        lengths.push_back(n);
    lengths.insert(lengths.end(), {1500, 9000, 65507}); // 65507: the largest UDP datagram
    // Right behind each datagram a proper answer, taken when the datagram was not.
    const QByteArray proper = FakeNtpServer::packet(3264814144u, 0x40000000u);
    for (const int n : lengths) {
        SCOPED_TRACE(n);
        QByteArray datagram(n, '\0');
        for (int i = 0; i < n; ++i)
            datagram[i] = char(i * 7 + n);
        if (n > 0)
            datagram[0] = 0x24; // server mode, and our origin put in: the length alone decides
        server.setAnswers({{datagram}, {proper}});
        const auto start = Clock::now();
        EXPECT_TRUE(client.QueryServer());
        EXPECT_LT(msSince(start), 2000) << "decided on the datagrams, not by the time-out";
        QByteArray expected = n >= 48 ? datagram.left(48) : proper;
        EXPECT_EQ(replyBytes(client), expected.replace(24, 8, QByteArray(8, '\0')));
    }
    EXPECT_EQ(server.receivedCount(), lengths.size());
}

TEST_F(HostileServer, FloodFromOtherPortsIsNeverTakenAndDoesNotStretchTheWait)
{
    client.TimeoutMs = 0;
    server.setSilent();
    client.QueryServer(); // gives the client its port
    ASSERT_NE(client.localPort(), 0);
    Flood flood(client.localPort());

    // Silent server: the whole time-out, then false.
    client.TimeoutMs = 1500;
    auto start = Clock::now();
    EXPECT_FALSE(client.QueryServer());
    const long long silentMs = msSince(start);
    EXPECT_GE(silentMs, 1400);
    EXPECT_LT(silentMs, 4000);
    EXPECT_EQ(replyBytes(client), QByteArray(48, '\0'));

    // The server answers late, in the middle of the flood: its reply is the one taken.
    const QByteArray real = FakeNtpServer::packet(3264814144u, 0x80000000u);
    server.setAnswers({{real, 700, false}});
    client.TimeoutMs = 5000;
    start = Clock::now();
    EXPECT_TRUE(client.QueryServer());
    EXPECT_GE(msSince(start), 600);
    EXPECT_LT(msSince(start), 4000);
    EXPECT_EQ(replyBytes(client), real);
    EXPECT_GT(flood.sent.load(), 1000) << "the flood did run";
}

TEST_F(HostileServer, ForeignDatagramsQueuedBeforeTheRequestAreNotTheReply)
{
    client.TimeoutMs = 0;
    server.setSilent();
    client.QueryServer();
    {
        Flood flood(client.localPort());
        while (flood.sent.load() < 2000)
            std::this_thread::yield();
    }
    // Also a datagram of the server's own kind from its second port.
    server.setAnswers({{FakeNtpServer::packet(1, 0), 0, true}});
    client.TimeoutMs = 800;
    const auto start = Clock::now();
    EXPECT_FALSE(client.QueryServer());
    EXPECT_GE(msSince(start), 700);
    EXPECT_EQ(replyBytes(client), QByteArray(48, '\0'));
}

} // namespace
