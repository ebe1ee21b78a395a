#include "FuzzChecks.h"

#include "sntp/NtpCheck.h"
#include "sntp/SNTPsend.h"

#include <QByteArray>
#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <time.h>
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
    QByteArray lastRequest;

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

    // Takes the requests the client sent, each as we send them (48 bytes, version 3,
    // client mode, nothing but a random transmit time); waits a little for the first,
    // as loopback may deliver it late on a busy machine. The last one is kept.
    int drainRequests(int firstWaitMs = 1000)
    {
        int count = 0;
        char buf[512];
        for (;;) {
            pollfd p{server, POLLIN, 0};
            if (::poll(&p, 1, count == 0 ? firstWaitMs : 0) <= 0)
                return count;
            const ssize_t r = ::recv(server, buf, sizeof buf, MSG_DONTWAIT);
            if (r < 0)
                return count;
            FUZZ_CHECK(r == 48 && buf[0] == 0x1B);
            FUZZ_CHECK(QByteArray(buf + 1, 39) == QByteArray(39, '\0'));
            FUZZ_CHECK(QByteArray(buf + 40, 8) != QByteArray(8, '\0'));
            lastRequest = QByteArray(buf, 48);
            ++count;
        }
    }

    void sendFrom(int fd, const QByteArray &bytes) { sendFrom(fd, bytes.constData(), size_t(bytes.size())); }
    void sendFrom(int fd, const char *data, size_t size)
    {
        FUZZ_CHECK(::sendto(fd, data, size, 0, reinterpret_cast<const sockaddr *>(&clientAddress),
                            sizeof clientAddress) == ssize_t(size));
    }
};

QByteArray replyBytes(const TSNTPSend &c) { return QByteArray(reinterpret_cast<const char *>(&c.Reply()), 48); }

// The datagram with the request's transmit time as its origin, as a server answers.
QByteArray answering(QByteArray datagram, const QByteArray &request)
{
    if (datagram.size() >= 32)
        datagram.replace(24, 8, request.mid(40, 8));
    return datagram;
}

long long realClockUs()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// What the reply check says follows from the header alone, and nothing else.
void checkVerdict(const NtpPacket &reply)
{
    const NtpCheck check = checkNtpReply(reply);
    const int leap = reply.LiVnMode >> 6;
    const bool zeroTime = reply.TransmitTimestamp.Seconds == 0 && reply.TransmitTimestamp.Fraction == 0;
    if (reply.Stratum == 0) {
        FUZZ_CHECK(check.verdict == NtpVerdict::KissRate || check.verdict == NtpVerdict::KissDenied
                   || check.verdict == NtpVerdict::KissNotSynchronised || check.verdict == NtpVerdict::KissOther);
        FUZZ_CHECK(check.kissCode.size() <= 4);
        FUZZ_CHECK(std::memcmp(check.kissCode.data(), &reply.ReferenceId, check.kissCode.size()) == 0);
        FUZZ_CHECK(check.kissCode.find('\0') == std::string::npos);
    } else {
        FUZZ_CHECK(check.kissCode.empty());
        if (leap == 3 || reply.Stratum >= 16) {
            FUZZ_CHECK(check.verdict == NtpVerdict::Unsynchronised);
        } else if (zeroTime) {
            FUZZ_CHECK(check.verdict == NtpVerdict::ZeroTime);
        } else {
            // The seconds in their era: with the top bit set from 1900, without it from 2036.
            const uint32_t word = ntohl(reply.TransmitTimestamp.Seconds);
            const int64_t unixSeconds = int64_t(word) + (word & 0x80000000u ? 0 : int64_t(1) << 32) - 2208988800;
            const bool beforeBuild = unixSeconds < buildTimeUnixSeconds();
            FUZZ_CHECK(check.verdict == (beforeBuild ? NtpVerdict::BeforeBuild : NtpVerdict::Usable));
            if (beforeBuild)
                FUZZ_CHECK(check.unixMs >= unixSeconds * 1000 && check.unixMs < unixSeconds * 1000 + 1000);
        }
    }
}

} // namespace

// The input is a series of records: one byte of flags, two bytes of length, that many
// bytes of datagram. Flags: bits 0-2 datagrams from the stranger before the server's,
// bits 3 and 7 both set: the server stays silent, bit 4 the stranger sends the datagram as the reply
// would be, bit 5 the datagram goes with its origin as given (not our transmit time),
// bit 6 a proper answer follows the server's datagram (it always does after one that
// does not answer).
void checkSntpReplies(const uint8_t *data, size_t size)
{
    static Loopback net;
    // June 2003, from a server in good order.
    static const QByteArray proper = [] {
        QByteArray bytes(48, '\0');
        bytes[0] = 0x24;
        bytes[1] = 2;
        const char transmit[8] = {char(0xC2), char(0x9C), 0x24, 0x40, char(0x80), 0, 0, 0};
        bytes.replace(40, 8, QByteArray(transmit, 8));
        return bytes;
    }();
    size_t pos = 0;
    for (int record = 0; record < 8 && pos + 3 <= size; ++record) {
        const uint8_t flags = data[pos];
        size_t length = size_t(data[pos + 1]) << 8 | data[pos + 2];
        pos += 3;
        length = std::min({length, size - pos, kMaxDatagram});
        const QByteArray datagram(reinterpret_cast<const char *>(data + pos), qsizetype(length));
        pos += length;
        // Silence costs the whole time-out, so only one flag pattern in four asks for it.
        const bool silent = (flags & 0x88) == 0x88;
        const bool originAsGiven = flags & 0x20;
        // Only a whole message in server mode with our transmit time as its origin answers us.
        const bool datagramAnswers = length >= 48 && (datagram[0] & 0x07) == 4 && !originAsGiven;
        // A proper answer after a datagram that does not answer ends the wait at once: the
        // datagram was passed over, or the proper one would not be what was taken.
        const bool properAfter = (flags & 0x40) || !datagramAnswers;
        const bool answered = !silent;

        const QByteArray replyBefore = replyBytes(net.client);
        const double timeBefore = net.client.ReplyTime();
        net.lastRequest.clear();
        // The server's side: it sends once the request is there, as it carries the origin.
        std::thread server([&] {
            if (net.drainRequests(3000) != 1)
                return;
            const char foreign[64] = {0x24, 1};
            for (int i = 0; i < (flags & 7); ++i)
                net.sendFrom(net.stranger, foreign, sizeof foreign);
            if (flags & 0x10)
                net.sendFrom(net.stranger, answering(datagram, net.lastRequest));
            if (!silent) {
                net.sendFrom(net.server, originAsGiven ? datagram : answering(datagram, net.lastRequest));
                if (properAfter)
                    net.sendFrom(net.server, answering(proper, net.lastRequest));
            }
        });
        // Without an answer to come the whole time-out passes: kept short.
        const int timeoutMs = answered ? 3000 : 20;
        net.client.TimeoutMs = timeoutMs;
        const long long before = realClockUs();
        const auto start = std::chrono::steady_clock::now();
        const bool accepted = net.client.QueryServer();
        const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - start).count();
        server.join();
        FUZZ_CHECK(net.lastRequest.size() == 48);
        FUZZ_CHECK(accepted == answered);
        // An answer ends the wait; anything else never does, nor does any wait outlast its time.
        FUZZ_CHECK(accepted ? tookMs < timeoutMs : tookMs >= timeoutMs && tookMs < timeoutMs + 1000);
        if (accepted) {
            const QByteArray taken = answering(datagramAnswers ? datagram.left(48) : proper, net.lastRequest);
            FUZZ_CHECK(replyBytes(net.client) == taken);
            FUZZ_CHECK(net.client.ReplyTime() == DecodeTimestamp(net.client.Reply().TransmitTimestamp.Seconds,
                                                                 net.client.Reply().TransmitTimestamp.Fraction));
            FUZZ_CHECK(net.client.ArrivalUs() >= before && net.client.ArrivalUs() <= realClockUs());
            checkVerdict(net.client.Reply());
        } else {
            FUZZ_CHECK(replyBytes(net.client) == replyBefore);
            FUZZ_CHECK(net.client.ReplyTime() == timeBefore);
        }
        if (length >= 48) {
            NtpPacket header;
            std::memcpy(&header, datagram.constData(), sizeof header);
            checkVerdict(header);
        }
        // Nothing is left behind for the next call: what is still queued answers an old request.
        net.client.TimeoutMs = 0;
        const QByteArray kept = replyBytes(net.client);
        FUZZ_CHECK(!net.client.QueryServer());
        FUZZ_CHECK(net.drainRequests() == 1);
        FUZZ_CHECK(replyBytes(net.client) == kept);
    }
}
