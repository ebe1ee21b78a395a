#pragma once
// The network pieces every client here shares: a socket address, one name look-up
// with a time limit, the rule for names that never exist, and one deadline type.
// BSD sockets only; nothing here throws or builds text for the user.
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace net {

// One resolved address with its port.
struct Address {
    sockaddr_storage storage{};
    socklen_t length = 0;

    const sockaddr *get() const { return reinterpret_cast<const sockaddr *>(&storage); }
    int family() const { return storage.ss_family; }
    uint16_t port() const;
    void setPort(uint16_t port);
    bool operator==(const Address &other) const;
};

// An absolute point on the steady clock by which a piece of work must end. Every
// wait on the network is given what is left of one of these, never a fresh time.
class Deadline {
public:
    using Clock = std::chrono::steady_clock;

    // ms from now; 0 or less is already over.
    explicit Deadline(long long ms);
    // What is left in whole milliseconds, rounded up so that a wait never ends before
    // the deadline; 0 once it has passed; never more than cap.
    int msLeft(int cap = INT_MAX) const;
    bool expired() const { return Clock::now() >= m_end; }
    // A deadline for one step: at most capMs from now, never past this one.
    Deadline step(int capMs) const;
    Clock::time_point time() const { return m_end; }

private:
    explicit Deadline(Clock::time_point end) : m_end(end) {}
    Clock::time_point m_end;
};

// Port of a service for the socket type: the services database, else the text as a
// decimal number ("ntp" is 123 without a database); 0 when it is neither.
uint16_t servicePort(const std::string &service, int socketType = SOCK_DGRAM);

// Every address of host (a name, an IPv4 or IPv6 address) for the socket type, in
// the order getaddrinfo gives, each with the service's port, repeats dropped. The
// look-up runs on a thread of its own, so a resolver that does not answer holds the
// caller only until limit. That thread's DNS client is given about the same time, so it
// ends soon after by itself; it is joined by a later look-up or when the program ends
// (which waits for it 2 s at most): no look-up outlives the program.
// 0, or getaddrinfo's EAI_ code of the failure; besides: EAI_NONAME for any name under
// ".invalid" (never asked), EAI_AGAIN when limit passed first, EAI_SERVICE for a
// service without a port, EAI_SYSTEM when no thread could be started.
int resolve(const std::string &host, const std::string &service, int socketType, const Deadline &limit,
            std::vector<Address> &addresses);
// The EAI_ codes that mean the name does not exist (as opposed to a resolver that failed).
bool isNameNotFound(int eaiCode);

// RFC 6761: names under "invalid" never exist, and a resolver must not be asked.
bool isInvalidName(std::string host);

// The errno values that mean this computer has no way to the address (no network yet).
bool isNoNetworkError(int error);

// Asks the kernel to note when each datagram for the socket arrived (SO_TIMESTAMPNS);
// false when it will not. When no socket on the machine asked before, Linux turns its
// stamps on a moment later and stamps what comes meanwhile when it is read: then the
// time is as late as the read, never earlier than the arrival.
bool askForArrivalTimes(int fd);
// Receives one datagram into at most size bytes (recvmsg); the count received, or -1
// with errno set. arrivalUs: when the datagram arrived, in microseconds since 1970 on
// CLOCK_REALTIME, as the kernel noted it; when it noted nothing, the clock read at once
// after receiving. The time is what an offset to a server is taken against: whatever
// kept this process from reading the datagram sooner does not count.
long receiveWithArrival(int fd, void *buffer, size_t size, int64_t &arrivalUs);

} // namespace net
