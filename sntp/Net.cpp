#include "sntp/Net.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <resolv.h>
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

// glibc's DNS client waits as long as resolv.conf says (5 s for each server, two rounds,
// by default) and cannot be stopped from outside. The look-up thread's own copy of
// those settings is cut to its caller's limit, so that a server that never answers lets
// the thread end about when the caller gives up.
void boundResolverTime(int msLeft)
{
    if (::res_init() != 0)
        return;
    int seconds = std::max(1, (msLeft + 999) / 1000);
    // One after the other, the IPv4 and the IPv6 question each get the whole time.
    if (_res.options & (RES_SNGLKUP | RES_SNGLKUPREOP))
        seconds = std::max(1, seconds / 2);
    const int servers = std::max(1, _res.nscount);
    // A round asks each server for at most retrans seconds (glibc never waits less than one).
    const int round = std::max(1, _res.retrans) * servers;
    if (round * std::max(1, _res.retry) <= seconds)
        return;
    _res.retry = std::max(1, seconds / round);
    if (round > seconds)
        _res.retrans = std::max(1, seconds / servers);
}

// Look-ups whose caller stopped waiting before the resolver answered. Each ends soon
// after by itself (boundResolverTime) and is joined: by a later look-up once it has
// ended, at the latest when the program ends, so that none outlives the program and
// its memory is freed before. A thread that a name service module keeps past every
// bound is waited for only kEndWaitMs at the end, and then left to the process's end.
class UnfinishedLookups {
public:
    static constexpr int kEndWaitMs = 2000;

    void add(std::thread &thread, const std::shared_ptr<Lookup> &lookup)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_pending.begin(); it != m_pending.end();) {
            if (ended(*it->lookup, Deadline::Clock::now())) {
                it->thread.join();
                it = m_pending.erase(it);
            } else {
                ++it;
            }
        }
        m_pending.reserve(m_pending.size() + 1); // may throw, while the caller still has the thread
        m_pending.push_back(Pending{std::move(thread), lookup});
    }

    ~UnfinishedLookups()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        const auto until = Deadline::Clock::now() + std::chrono::milliseconds(kEndWaitMs);
        for (Pending &pending : m_pending) {
            if (ended(*pending.lookup, until))
                pending.thread.join();
            else
                pending.thread.detach();
        }
    }

private:
    struct Pending {
        std::thread thread;
        std::shared_ptr<Lookup> lookup;
    };

    // True once the thread has its answer (it ends at once then), waiting until then at most.
    static bool ended(Lookup &lookup, Deadline::Clock::time_point until)
    {
        std::unique_lock<std::mutex> lock(lookup.mutex);
        return lookup.ready.wait_until(lock, until, [&] { return lookup.done; });
    }

    std::mutex m_mutex;
    std::vector<Pending> m_pending;
};

UnfinishedLookups &unfinishedLookups()
{
    static UnfinishedLookups lookups;
    return lookups;
}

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
    if (limit.expired())
        return EAI_AGAIN;
    auto lookup = std::make_shared<Lookup>();
    std::thread thread;
    try {
        thread = std::thread([lookup, host, socketType, limit] {
            boundResolverTime(limit.msLeft());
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
        });
    } catch (const std::system_error &) {
        return EAI_SYSTEM;
    }
    std::unique_lock<std::mutex> lock(lookup->mutex);
    const bool answered = lookup->ready.wait_until(lock, limit.time(), [&] { return lookup->done; });
    lock.unlock();
    if (!answered) {
        try {
            unfinishedLookups().add(thread, lookup);
        } catch (const std::exception &) {
            thread.join(); // no room to keep it: wait for its bounded end instead
        }
        return EAI_AGAIN;
    }
    // It has its answer and ends at once.
    thread.join();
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
