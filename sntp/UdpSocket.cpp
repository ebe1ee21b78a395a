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

bool SocketAddress::operator==(const SocketAddress &other) const
{
    return length == other.length && std::memcmp(&storage, &other.storage, length) == 0;
}

namespace {
// An IPv4 address as the dual-stack socket reaches it: ::ffff:a.b.c.d.
SocketAddress mapped(const SocketAddress &address)
{
    const auto &in = reinterpret_cast<const sockaddr_in &>(address.storage);
    SocketAddress result;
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

bool UdpSocket::isInvalidName(std::string host)
{
    if (!host.empty() && host.back() == '.')
        host.pop_back();
    for (char &c : host)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    const std::string tld = "invalid";
    return host == tld
        || (host.size() > tld.size() && host.compare(host.size() - tld.size(), tld.size(), tld) == 0
            && host[host.size() - tld.size() - 1] == '.');
}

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
}

UdpSocket::~UdpSocket()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool UdpSocket::isNoNetworkError(int error)
{
    // EADDRNOTAVAIL: no source address for that family; EAFNOSUPPORT: no IPv6 here.
    return error == ENETUNREACH || error == EHOSTUNREACH || error == ENETDOWN || error == EADDRNOTAVAIL
        || error == EAFNOSUPPORT;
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

int UdpSocket::resolve(const std::string &host, const std::string &service, std::vector<SocketAddress> &addresses)
{
    addresses.clear();
    const uint16_t port = resolvePort(service);
    // Port 0 can never answer; treating it as no destination also keeps the
    // socket from being opened up to every sender.
    if (port == 0)
        return EAI_SERVICE;
    if (isInvalidName(host))
        return EAI_NONAME;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    addrinfo *list = nullptr;
    const int status = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
    if (status != 0)
        return status == EAI_AGAIN ? EAI_AGAIN : EAI_NONAME;
    for (addrinfo *ai = list; ai; ai = ai->ai_next) {
        SocketAddress address;
        if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in)) {
            address.length = sizeof(sockaddr_in);
            std::memcpy(&address.storage, ai->ai_addr, address.length);
            reinterpret_cast<sockaddr_in &>(address.storage).sin_port = htons(port);
        } else if (ai->ai_family == AF_INET6 && ai->ai_addrlen >= sizeof(sockaddr_in6)) {
            address.length = sizeof(sockaddr_in6);
            std::memcpy(&address.storage, ai->ai_addr, address.length);
            reinterpret_cast<sockaddr_in6 &>(address.storage).sin6_port = htons(port);
        } else {
            continue;
        }
        bool seen = false;
        for (const SocketAddress &known : addresses)
            seen = seen || known == address;
        if (!seen)
            addresses.push_back(address);
    }
    ::freeaddrinfo(list);
    return addresses.empty() ? EAI_NONAME : 0;
}

bool UdpSocket::setDestination(const std::string &host, const std::string &service)
{
    m_hasDestination = false;
    if (m_fd < 0)
        return false;
    std::vector<SocketAddress> addresses;
    const int status = resolve(host, service, addresses);
    if (status != 0) {
        m_lastError = status == EAI_SERVICE ? EINVAL : EDESTADDRREQ;
        return false;
    }
    return connectTo(addresses.front());
}

bool UdpSocket::connectTo(const SocketAddress &address)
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
    SocketAddress peer = address;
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

int UdpSocket::waitAny(const std::vector<UdpSocket *> &sockets, int timeoutMs)
{
    std::vector<pollfd> fds;
    std::vector<int> index;
    for (size_t i = 0; i < sockets.size(); ++i) {
        if (sockets[i] && sockets[i]->m_fd >= 0 && sockets[i]->m_hasDestination) {
            fds.push_back({sockets[i]->m_fd, POLLIN, 0});
            index.push_back(static_cast<int>(i));
        }
    }
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        const int r = ::poll(fds.data(), fds.size(), left > 0 ? static_cast<int>(left) : 0);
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
