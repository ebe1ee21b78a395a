// The UDP socket: when a datagram arrived is the kernel's word, not the moment it was read.
#include "sntp/Net.h"
#include "sntp/UdpSocket.h"
#include "support/FakeNtpServer.h"
#include "support/LoopbackSocket.h"

#include <arpa/inet.h>
#include <chrono>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

long long realClockUs()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// Linux switches its receive stamps on for the whole machine only a moment after the
// first socket asks for them, and until then stamps a datagram when it is read. This
// holds a socket that asks, and waits until a datagram to itself comes back stamped
// before it was read.
class KernelStampsOn
{
public:
    KernelStampsOn()
    {
        uint16_t port = 0;
        fd = loopbackSocket(SOCK_DGRAM, port);
        sockaddr_in self{};
        self.sin_family = AF_INET;
        self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        self.sin_port = htons(port);
        ready = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&self), sizeof self) == 0
            && net::askForArrivalTimes(fd);
    }
    ~KernelStampsOn()
    {
        if (fd >= 0)
            ::close(fd);
    }
    KernelStampsOn(const KernelStampsOn &) = delete;
    KernelStampsOn &operator=(const KernelStampsOn &) = delete;

    bool waitUntilOn()
    {
        const auto limit = Clock::now() + std::chrono::seconds(20);
        while (ready && Clock::now() < limit) {
            pollfd readable{fd, POLLIN, 0};
            if (::send(fd, "p", 1, MSG_NOSIGNAL) != 1 || ::poll(&readable, 1, 3000) != 1)
                return false;
            const long long seen = realClockUs();
            // A stamp taken at reading lies after this pause; the kernel's lies before it.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            char byte;
            int64_t arrivalUs = 0;
            if (net::receiveWithArrival(fd, &byte, 1, arrivalUs) != 1)
                return false;
            if (arrivalUs <= seen)
                return true;
        }
        return false;
    }

private:
    int fd = -1;
    bool ready = false;
};

// The arrival time is the kernel's, not the moment the datagram was read.
TEST(UdpSocketArrival, IsWhenTheKernelReceivedTheDatagram)
{
    KernelStampsOn stamps;
    ASSERT_TRUE(stamps.waitUntilOn());
    FakeNtpServer server;
    server.setReply(FakeNtpServer::packet(0xC29C2440u, 0x80000000u));
    std::vector<net::Address> addresses;
    ASSERT_EQ(net::resolve("127.0.0.1", server.service().toStdString(), SOCK_DGRAM, net::Deadline(3000), addresses),
              0);
    UdpSocket socket;
    ASSERT_TRUE(socket.connectTo(addresses.front()));
    const long long sent = realClockUs();
    ASSERT_TRUE(socket.send("x", 1));
    ASSERT_TRUE(socket.canRead(net::Deadline(3000)));
    const long long arrivedBy = realClockUs();
    // The datagram waits, read or not; reading it later must not move its time.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    char buffer[64];
    int64_t arrivalUs = 0;
    EXPECT_EQ(socket.receive(buffer, sizeof buffer, arrivalUs), 48);
    EXPECT_GE(arrivalUs, sent);
    EXPECT_LE(arrivalUs, arrivedBy);
}

} // namespace
