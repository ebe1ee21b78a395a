#include "sntp/Net.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <time.h>

namespace net {

uint16_t Address::port() const
{
    if (family() == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 &>(storage).sin6_port);
    if (family() == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in &>(storage).sin_port);
    return 0;
}

void Address::setPort(uint16_t port)
{
    if (family() == AF_INET6)
        reinterpret_cast<sockaddr_in6 &>(storage).sin6_port = htons(port);
    else if (family() == AF_INET)
        reinterpret_cast<sockaddr_in &>(storage).sin_port = htons(port);
}

bool Address::operator==(const Address &other) const
{
    return length == other.length && std::memcmp(&storage, &other.storage, length) == 0;
}

Deadline::Deadline(long long ms)
    : m_end(Clock::now() + std::chrono::milliseconds(std::max(ms, 0LL)))
{
}

int Deadline::msLeft(int cap) const
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_end - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, std::max(cap, 0)));
}

Deadline Deadline::step(int capMs) const
{
    return Deadline(std::min(m_end, Clock::now() + std::chrono::milliseconds(std::max(capMs, 0))));
}

uint16_t servicePort(const std::string &service, int socketType)
{
    // A number is a port as it stands: no need to read the services database for it.
    if (!service.empty() && service.size() <= 5
        && std::all_of(service.begin(), service.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        const unsigned long port = std::stoul(service);
        return port <= 65535 ? static_cast<uint16_t>(port) : 0;
    }
    // The protocol's name as the system spells it, for the services database.
    const int protocolNumber = socketType == SOCK_STREAM ? IPPROTO_TCP : IPPROTO_UDP;
    std::string protocol = socketType == SOCK_STREAM ? "tcp" : "udp";
    protoent proto{};
    protoent *protoResult = nullptr;
    char protoBuf[1024];
    if (getprotobynumber_r(protocolNumber, &proto, protoBuf, sizeof protoBuf, &protoResult) == 0 && protoResult
        && protoResult->p_name)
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
    return 0;
}

namespace {

// One look-up, shared by the caller and the thread that runs it; whoever lets go
// last frees it.
struct Lookup {
    std::mutex mutex;
    std::condition_variable ready;
    bool done = false;
    int code = 0;
    addrinfo *list = nullptr;
    ~Lookup()
    {
        if (list)
            ::freeaddrinfo(list);
    }
};

void collect(const addrinfo *list, uint16_t port, std::vector<Address> &addresses)
{
    for (const addrinfo *ai = list; ai; ai = ai->ai_next) {
        Address address;
        if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in))
            address.length = sizeof(sockaddr_in);
        else if (ai->ai_family == AF_INET6 && ai->ai_addrlen >= sizeof(sockaddr_in6))
            address.length = sizeof(sockaddr_in6);
        else
            continue;
        std::memcpy(&address.storage, ai->ai_addr, address.length);
        address.setPort(port);
        if (std::find(addresses.begin(), addresses.end(), address) == addresses.end())
            addresses.push_back(address);
    }
}

} // namespace

int resolve(const std::string &host, const std::string &service, int socketType, const Deadline &limit,
            std::vector<Address> &addresses)
{
    addresses.clear();
    const uint16_t port = servicePort(service, socketType);
    // Port 0 can never answer; treating it as no destination also keeps a socket
    // from being opened up to every sender.
    if (port == 0)
        return EAI_SERVICE;
    if (isInvalidName(host))
        return EAI_NONAME;
    // An address written out needs no resolver, and so no thread.
    addrinfo numeric{};
    numeric.ai_family = AF_UNSPEC;
    numeric.ai_socktype = socketType;
    numeric.ai_flags = AI_NUMERICHOST;
    addrinfo *literal = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &numeric, &literal) == 0) {
        collect(literal, port, addresses);
        ::freeaddrinfo(literal);
        return addresses.empty() ? EAI_NONAME : 0;
    }
    auto lookup = std::make_shared<Lookup>();
    try {
        std::thread([lookup, host, socketType] {
            addrinfo hints{};
            hints.ai_family = AF_UNSPEC;
            hints.ai_socktype = socketType;
            addrinfo *list = nullptr;
            const int code = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
            const std::lock_guard<std::mutex> lock(lookup->mutex);
            lookup->code = code;
            lookup->list = list;
            lookup->done = true;
            lookup->ready.notify_all();
        }).detach();
    } catch (const std::system_error &) {
        return EAI_SYSTEM;
    }
    std::unique_lock<std::mutex> lock(lookup->mutex);
    if (!lookup->ready.wait_until(lock, limit.time(), [&] { return lookup->done; }))
        return EAI_AGAIN;
    if (lookup->code != 0)
        return lookup->code;
    collect(lookup->list, port, addresses);
    return addresses.empty() ? EAI_NONAME : 0;
}

bool isNameNotFound(int eaiCode)
{
    return eaiCode == EAI_NONAME || eaiCode == EAI_NODATA || eaiCode == EAI_ADDRFAMILY;
}

bool isInvalidName(std::string host)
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

bool isNoNetworkError(int error)
{
    // EADDRNOTAVAIL: no source address for that family; EAFNOSUPPORT: no IPv6 here.
    return error == ENETUNREACH || error == EHOSTUNREACH || error == ENETDOWN || error == EADDRNOTAVAIL
        || error == EAFNOSUPPORT;
}

bool askForArrivalTimes(int fd)
{
    const int on = 1;
    return ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0;
}

long receiveWithArrival(int fd, void *buffer, size_t size, int64_t &arrivalUs)
{
    iovec data{buffer, size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    ssize_t r;
    do {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        r = ::recvmsg(fd, &message, 0);
    } while (r < 0 && errno == EINTR);
    timespec arrival{};
    bool noted = false;
    if (r >= 0 && !(message.msg_flags & MSG_CTRUNC)) {
        for (cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS
                && c->cmsg_len >= CMSG_LEN(sizeof arrival)) {
                std::memcpy(&arrival, CMSG_DATA(c), sizeof arrival);
                noted = arrival.tv_sec != 0 || arrival.tv_nsec != 0;
            }
        }
    }
    if (!noted) {
        const int saved = errno;
        ::clock_gettime(CLOCK_REALTIME, &arrival);
        errno = saved;
    }
    arrivalUs = static_cast<int64_t>(arrival.tv_sec) * 1000000 + arrival.tv_nsec / 1000;
    return static_cast<long>(r);
}

} // namespace net
