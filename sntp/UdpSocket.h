#pragma once
// One UDP socket over BSD sockets, connected to one destination at a time.
// IPv6 and IPv4 alike: where the system has IPv6 the socket is dual-stack and
// reaches IPv4 addresses as mapped ones. Each datagram comes with the time the
// kernel received it. Nothing here throws: failures show as
// false results and in lastError().
#include "sntp/Net.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class UdpSocket {
public:
    // Opens the socket; when the system refuses, every later call fails.
    UdpSocket();
    ~UdpSocket();
    UdpSocket(const UdpSocket &) = delete;
    UdpSocket &operator=(const UdpSocket &) = delete;

    bool isOpen() const { return m_fd >= 0; }

    // Connects to one resolved address, so that only datagrams from there are
    // received. Datagrams queued from another one are dropped. false leaves no
    // destination: send() sends nothing and the waits only wait.
    bool connectTo(const net::Address &address);
    bool hasDestination() const { return m_hasDestination; }

    // Sends one datagram to the destination.
    bool send(const void *data, size_t size);
    // Waits until a datagram or a pending error can be read, at most until the
    // deadline; a deadline that has passed looks once.
    bool canRead(const net::Deadline &deadline);
    // Bytes of the next waiting datagram; 0 when none or on failure.
    size_t waitingData();
    // Receives one datagram into at most size bytes; the count received, or -1.
    // arrivalUs: when it arrived (see net::receiveWithArrival).
    long receive(void *buffer, size_t size, int64_t &arrivalUs);

    // 0 while the system has not given the socket a port yet.
    uint16_t localPort() const;
    int lastError() const { return m_lastError; }

    // Waits until one of the sockets with a destination can be read, at most until
    // the deadline (a deadline that has passed looks once); its index, or -1 when none could.
    static int waitAny(const std::vector<UdpSocket *> &sockets, const net::Deadline &deadline);

private:
    void dropQueued();

    int m_fd = -1;
    bool m_hasDestination = false;
    bool m_connected = false;
    net::Address m_peer{};
    int m_lastError = 0;
};
