#include "sntp/UdpSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// An IPv4 address as the dual-stack socket reaches it: ::ffff:a.b.c.d.
net::Address mapped(const net::Address &address)
{
    const auto &in = reinterpret_cast<const sockaddr_in &>(address.storage);
    net::Address result;
    auto &out = reinterpret_cast<sockaddr_in6 &>(result.storage);
    out.sin6_family = AF_INET6;
    out.sin6_port = in.sin_port;
    out.sin6_addr.s6_addr[10] = 0xff;
    out.sin6_addr.s6_addr[11] = 0xff;
    std::memcpy(&out.sin6_addr.s6_addr[12], &in.sin_addr, 4);
    result.length = sizeof out;
    return result;
}

} // namespace

UdpSocket::UdpSocket()
{
    m_fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (m_fd >= 0) {
        // Dual-stack, whatever the system's default: IPv4 servers are reached as mapped addresses.
        const int off = 0;
        ::setsockopt(m_fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    } else if (errno == EAFNOSUPPORT) {
        // A system without IPv6.
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    }
    if (m_fd < 0)
        m_lastError = errno;
    else
        net::askForArrivalTimes(m_fd);
}

UdpSocket::~UdpSocket()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool UdpSocket::connectTo(const net::Address &address)
{
    m_hasDestination = false;
    if (m_fd < 0)
        return false;
    sockaddr_storage own{};
    socklen_t ownLength = sizeof own;
    if (::getsockname(m_fd, reinterpret_cast<sockaddr *>(&own), &ownLength) != 0) {
        m_lastError = errno;
        return false;
    }
    net::Address peer = address;
    if (own.ss_family == AF_INET6 && address.family() == AF_INET)
        peer = mapped(address);
    else if (own.ss_family != address.family()) {
        m_lastError = EAFNOSUPPORT;
        return false;
    }
    if (::connect(m_fd, peer.get(), peer.length) != 0) {
        m_lastError = errno;
        m_connected = false;
        return false;
    }
    // Datagrams queued from an earlier destination must never be read as coming
    // from this one; a late answer from the same server stays readable.
    if (!(m_connected && peer == m_peer))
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

bool UdpSocket::canRead(const net::Deadline &deadline)
{
    if (m_fd < 0) {
        m_lastError = EBADF;
        return false;
    }
    return waitAny({this}, deadline) == 0;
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

long UdpSocket::receive(void *buffer, size_t size, int64_t &arrivalUs)
{
    if (m_fd < 0)
        return -1;
    const long r = net::receiveWithArrival(m_fd, buffer, size, arrivalUs);
    if (r < 0)
        m_lastError = errno;
    return r;
}

int UdpSocket::waitAny(const std::vector<UdpSocket *> &sockets, const net::Deadline &deadline)
{
    // Without a destination nothing was sent and nothing may count as the answer:
    // such a socket is left out, and with none left this only waits.
    std::vector<pollfd> fds;
    std::vector<int> index;
    for (size_t i = 0; i < sockets.size(); ++i) {
        if (sockets[i] && sockets[i]->m_fd >= 0 && sockets[i]->m_hasDestination) {
            fds.push_back({sockets[i]->m_fd, POLLIN, 0});
            index.push_back(static_cast<int>(i));
        }
    }
    for (;;) {
        const int r = ::poll(fds.data(), fds.size(), deadline.msLeft());
        if (r > 0) {
            // POLLERR (a pending network error) also counts: receiving then fails at once.
            for (size_t i = 0; i < fds.size(); ++i) {
                if (fds[i].revents != 0)
                    return index[i];
            }
        }
        if (r == 0 || (r < 0 && errno != EINTR))
            return -1;
    }
}

uint16_t UdpSocket::localPort() const
{
    if (m_fd < 0)
        return 0;
    sockaddr_storage local{};
    socklen_t len = sizeof local;
    if (::getsockname(m_fd, reinterpret_cast<sockaddr *>(&local), &len) != 0)
        return 0;
    if (local.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 &>(local).sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in &>(local).sin_port);
}
