#include "sntp/UdpSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netdb.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

UdpSocket::UdpSocket()
{
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (m_fd < 0)
        m_lastError = errno;
}

UdpSocket::~UdpSocket()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

uint16_t UdpSocket::resolvePort(const std::string &service)
{
    // The protocol's name as the system spells it, for the services database.
    std::string protocol = "udp";
    protoent proto{};
    protoent *protoResult = nullptr;
    char protoBuf[1024];
    if (getprotobynumber_r(IPPROTO_UDP, &proto, protoBuf, sizeof protoBuf, &protoResult) == 0
        && protoResult && protoResult->p_name)
        protocol = protoResult->p_name;

    servent serv{};
    servent *servResult = nullptr;
    char servBuf[1024];
    if (getservbyname_r(service.c_str(), protocol.c_str(), &serv, servBuf, sizeof servBuf, &servResult) == 0
        && servResult)
        return ntohs(static_cast<uint16_t>(servResult->s_port));

    // A system without a services database (no /etc/services) still knows NTP's port.
    if (service == "ntp")
        return 123;
    if (service.empty() || service.size() > 5)
        return 0;
    unsigned long port = 0;
    for (char c : service) {
        if (c < '0' || c > '9')
            return 0;
        port = port * 10 + static_cast<unsigned long>(c - '0');
    }
    return port <= 65535 ? static_cast<uint16_t>(port) : 0;
}

bool UdpSocket::resolveAddress(const std::string &host, in_addr &address)
{
    if (::inet_pton(AF_INET, host.c_str(), &address) == 1)
        return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    addrinfo *list = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || !list)
        return false;
    bool found = false;
    for (addrinfo *ai = list; ai; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET && ai->ai_addr && ai->ai_addrlen >= sizeof(sockaddr_in)) {
            address = reinterpret_cast<const sockaddr_in *>(ai->ai_addr)->sin_addr;
            found = true;
            break;
        }
    }
    ::freeaddrinfo(list);
    return found;
}

bool UdpSocket::setDestination(const std::string &host, const std::string &service)
{
    m_hasDestination = false;
    if (m_fd < 0)
        return false;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(resolvePort(service));
    // Port 0 can never answer; treating it as no destination also keeps the
    // socket from being opened up to every sender.
    if (peer.sin_port == 0) {
        m_lastError = EINVAL;
        return false;
    }
    if (!resolveAddress(host, peer.sin_addr)) {
        m_lastError = EDESTADDRREQ; // the name is unknown
        return false;
    }
    if (::connect(m_fd, reinterpret_cast<const sockaddr *>(&peer), sizeof peer) != 0) {
        m_lastError = errno;
        return false;
    }
    const bool samePeer = m_connected && peer.sin_addr.s_addr == m_peer.sin_addr.s_addr
                          && peer.sin_port == m_peer.sin_port;
    // Datagrams queued from an earlier destination must never be read as coming
    // from this one; a late answer from the same server stays readable.
    if (!samePeer)
        dropQueued();
    m_peer = peer;
    m_connected = true;
    m_hasDestination = true;
    return true;
}

void UdpSocket::dropQueued()
{
    char scratch[1];
    // Bounded: a flood of new datagrams cannot keep us here.
    for (int i = 0; i < 4096; ++i) {
        const ssize_t r = ::recv(m_fd, scratch, sizeof scratch, MSG_DONTWAIT | MSG_TRUNC);
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EBADF || errno == ENOTSOCK))
            return;
        // Otherwise a datagram or a pending error was taken off the queue.
    }
}

bool UdpSocket::send(const void *data, size_t size)
{
    if (m_fd < 0 || !m_hasDestination)
        return false;
    const ssize_t r = ::send(m_fd, data, size, MSG_NOSIGNAL);
    if (r < 0) {
        m_lastError = errno;
        return false;
    }
    return static_cast<size_t>(r) == size;
}

bool UdpSocket::canRead(int timeoutMs)
{
    if (m_fd < 0 || timeoutMs < -1) {
        m_lastError = m_fd < 0 ? EBADF : EINVAL;
        return false;
    }
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        int waitMs = -1;
        if (timeoutMs >= 0) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            waitMs = left > 0 ? static_cast<int>(left) : 0;
        }
        int r;
        if (m_hasDestination) {
            pollfd p{m_fd, POLLIN, 0};
            r = ::poll(&p, 1, waitMs);
            // POLLERR (a pending network error) also counts: receiving then fails at once.
            if (r > 0)
                return p.revents != 0;
        } else {
            // Nothing was sent and nothing may count as the answer: only wait.
            r = ::poll(nullptr, 0, waitMs);
        }
        if (r == 0)
            return false;
        if (errno != EINTR) {
            m_lastError = errno;
            return false;
        }
    }
}

size_t UdpSocket::waitingData()
{
    if (m_fd < 0)
        return 0;
    int count = 0;
    if (::ioctl(m_fd, FIONREAD, &count) != 0) {
        m_lastError = errno;
        return 0;
    }
    return count > 0 ? static_cast<size_t>(count) : 0;
}

long UdpSocket::receive(void *buffer, size_t size)
{
    if (m_fd < 0)
        return -1;
    ssize_t r;
    do {
        r = ::recv(m_fd, buffer, size, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0)
        m_lastError = errno;
    return static_cast<long>(r);
}

uint16_t UdpSocket::localPort() const
{
    if (m_fd < 0)
        return 0;
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (::getsockname(m_fd, reinterpret_cast<sockaddr *>(&local), &len) != 0)
        return 0;
    return ntohs(local.sin_port);
}
