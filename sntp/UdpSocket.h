#pragma once
// One IPv4 UDP socket over BSD sockets, connected to one destination at a time.
// Nothing here throws: failures show as false results and in lastError().
#include <cstddef>
#include <cstdint>
#include <netinet/in.h>
#include <string>

class UdpSocket {
public:
    // Opens the socket; when the system refuses, every later call fails.
    UdpSocket();
    ~UdpSocket();
    UdpSocket(const UdpSocket &) = delete;
    UdpSocket &operator=(const UdpSocket &) = delete;

    bool isOpen() const { return m_fd >= 0; }

    // Resolves host (dotted IPv4 address or name) and service (name in the
    // services database or a decimal port) and connects, so that only datagrams
    // from there are received. false leaves no destination: send() sends
    // nothing and canRead() only waits; lastError() is EDESTADDRREQ when the host
    // does not resolve.
    bool setDestination(const std::string &host, const std::string &service);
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

    // Port of a service for UDP: the services database, else the text as a
    // decimal number ("ntp" is 123 without a database); 0 when it is neither.
    static uint16_t resolvePort(const std::string &service);
    // The IPv4 address of host in network byte order; false when there is none.
    static bool resolveAddress(const std::string &host, in_addr &address);

private:
    void dropQueued();

    int m_fd = -1;
    bool m_hasDestination = false;
    bool m_connected = false;
    sockaddr_in m_peer{};
    int m_lastError = 0;
};
