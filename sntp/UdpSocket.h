#pragma once
// One UDP socket over BSD sockets, connected to one destination at a time.
// IPv6 and IPv4 alike: where the system has IPv6 the socket is dual-stack and
// reaches IPv4 addresses as mapped ones. Nothing here throws: failures show as
// false results and in lastError().
#include <cstddef>
#include <cstdint>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <vector>

// One resolved address with its port.
struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;

    const sockaddr *get() const { return reinterpret_cast<const sockaddr *>(&storage); }
    int family() const { return storage.ss_family; }
    bool operator==(const SocketAddress &other) const;
};

class UdpSocket {
public:
    // Opens the socket; when the system refuses, every later call fails.
    UdpSocket();
    ~UdpSocket();
    UdpSocket(const UdpSocket &) = delete;
    UdpSocket &operator=(const UdpSocket &) = delete;

    bool isOpen() const { return m_fd >= 0; }

    // Resolves host and service and connects to the first address, so that only
    // datagrams from there are received. false leaves no destination: send() sends
    // nothing and canRead() only waits; lastError() is EDESTADDRREQ when the host
    // does not resolve.
    bool setDestination(const std::string &host, const std::string &service);
    // Connects to one resolved address. Datagrams queued from another one are dropped.
    bool connectTo(const SocketAddress &address);
    bool hasDestination() const { return m_hasDestination; }

    // Sends one datagram to the destination.
    bool send(const void *data, size_t size);
    // Waits at most timeoutMs until a datagram or a pending error can be read;
    // -1 waits without limit, 0 looks once.
    bool canRead(int timeoutMs);
    // Bytes of the next waiting datagram; 0 when none or on failure.
    size_t waitingData();
    // Receives one datagram into at most size bytes; the count received, or -1.
    long receive(void *buffer, size_t size);

    // 0 while the system has not given the socket a port yet.
    uint16_t localPort() const;
    int lastError() const { return m_lastError; }

    // Waits at most timeoutMs (0 looks once) until one of the sockets with a
    // destination can be read; its index, or -1 when none could.
    static int waitAny(const std::vector<UdpSocket *> &sockets, int timeoutMs);

    // Port of a service for UDP: the services database, else the text as a
    // decimal number ("ntp" is 123 without a database); 0 when it is neither.
    static uint16_t resolvePort(const std::string &service);
    // Every address of host (a name, an IPv4 or IPv6 address) in the order
    // getaddrinfo gives, each with the service's port. 0, or the EAI_ code of the
    // failure: EAI_NONAME when there is no such name (also any name under
    // ".invalid", which never exists), EAI_AGAIN when the resolver cannot answer
    // now, EAI_SERVICE for a service without a port.
    static int resolve(const std::string &host, const std::string &service, std::vector<SocketAddress> &addresses);
    // The errors that mean this computer has no way to the address (no network yet).
    static bool isNoNetworkError(int error);
    // RFC 6761: names under "invalid" never exist, and a resolver must not be asked.
    static bool isInvalidName(std::string host);

private:
    void dropQueued();

    int m_fd = -1;
    bool m_hasDestination = false;
    bool m_connected = false;
    SocketAddress m_peer{};
    int m_lastError = 0;
};
