#include "FuzzChecks.h"

#include "sntp/SNTPsend.h"

#include <QByteArray>
#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The largest UDP payload over IPv4.
constexpr size_t kMaxDatagram = 65507;

int boundSocket(uint16_t &port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    FUZZ_CHECK(fd >= 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    FUZZ_CHECK(::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0);
    socklen_t len = sizeof a;
    FUZZ_CHECK(::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0);
    port = ntohs(a.sin_port);
    return fd;
}

// A server and a stranger on loopback, and one client that lives as long as the process:
// every input goes to the same socket, as the calls of one TSNTPSend object would.
struct Loopback {
    uint16_t serverPort = 0;
    uint16_t strangerPort = 0;
    int server = boundSocket(serverPort);
    int stranger = boundSocket(strangerPort);
    TSNTPSend client;
    sockaddr_in clientAddress{};

    Loopback()
    {
        client.ServerHost = QStringLiteral("127.0.0.1");
        client.Service = QString::number(serverPort);
        client.TimeoutMs = 0;
        client.QueryServer(); // gives the client its port
        clientAddress.sin_family = AF_INET;
        clientAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        clientAddress.sin_port = htons(client.localPort());
        FUZZ_CHECK(client.localPort() != 0);
        drainRequests();
    }

    // Takes the requests the client sent, each the 48-byte client message; waits a
    // little for the first, as loopback may deliver it late on a busy machine.
    int drainRequests()
    {
        int count = 0;
        char buf[512];
        for (;;) {
            pollfd p{server, POLLIN, 0};
            if (::poll(&p, 1, count == 0 ? 1000 : 0) <= 0)
                return count;
            const ssize_t r = ::recv(server, buf, sizeof buf, MSG_DONTWAIT);
            if (r < 0)
                return count;
            FUZZ_CHECK(r == 48 && buf[0] == 0x1B);
            ++count;
        }
    }

    void sendFrom(int fd, const char *data, size_t size)
    {
        FUZZ_CHECK(::sendto(fd, data, size, 0, reinterpret_cast<const sockaddr *>(&clientAddress),
                            sizeof clientAddress) == ssize_t(size));
    }
};

QByteArray replyBytes(const TSNTPSend &c) { return QByteArray(reinterpret_cast<const char *>(&c.Reply()), 48); }

} // namespace

// The input is a series of records: one byte of flags, two bytes of length, that many
// bytes of datagram. Flags: bits 0-2 datagrams from the stranger before the server's,
// bit 3 the server stays silent, bit 4 the stranger sends a datagram as the reply would be.
void checkSntpReplies(const uint8_t *data, size_t size)
{
    static Loopback net;
    size_t pos = 0;
    for (int record = 0; record < 8 && pos + 3 <= size; ++record) {
        const uint8_t flags = data[pos];
        size_t length = size_t(data[pos + 1]) << 8 | data[pos + 2];
        pos += 3;
        length = std::min({length, size - pos, kMaxDatagram});
        const char *datagram = reinterpret_cast<const char *>(data + pos);
        pos += length;
        const bool silent = flags & 0x08;

        const QByteArray replyBefore = replyBytes(net.client);
        const double timeBefore = net.client.ReplyTime();
        const char foreign[64] = {0x24, 1};
        for (int i = 0; i < (flags & 7); ++i)
            net.sendFrom(net.stranger, foreign, sizeof foreign);
        if (flags & 0x10)
            net.sendFrom(net.stranger, datagram, length);
        if (!silent)
            net.sendFrom(net.server, datagram, length);

        net.client.TimeoutMs = silent ? 0 : 2000;
        const auto start = std::chrono::steady_clock::now();
        const bool accepted = net.client.QueryServer();
        const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - start).count();
        FUZZ_CHECK(net.drainRequests() == 1);
        // The server's datagram was waiting: no call may wait for more.
        FUZZ_CHECK(tookMs < 1000);
        FUZZ_CHECK(accepted == (!silent && length >= 48));
        if (accepted) {
            FUZZ_CHECK(replyBytes(net.client) == QByteArray(datagram, 48));
            FUZZ_CHECK(net.client.ReplyTime() == DecodeTimestamp(net.client.Reply().TransmitTimestamp.Seconds,
                                                                 net.client.Reply().TransmitTimestamp.Fraction));
        } else {
            FUZZ_CHECK(replyBytes(net.client) == replyBefore);
            FUZZ_CHECK(net.client.ReplyTime() == timeBefore);
        }
        // Nothing is left behind for the next call.
        net.client.TimeoutMs = 0;
        const QByteArray kept = replyBytes(net.client);
        FUZZ_CHECK(!net.client.QueryServer());
        FUZZ_CHECK(net.drainRequests() == 1);
        FUZZ_CHECK(replyBytes(net.client) == kept);
    }
}
