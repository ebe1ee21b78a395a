#include "sntp/SNTPsend.h"

#include "sntp/Net.h"
#include "sntp/UdpSocket.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <netdb.h>
#include <vector>
#include <cstring>
#include <new>

double DecodeTimestamp(uint32_t secondsWord, uint32_t fractionWord)
{
    const uint32_t word = ntohl(secondsWord);
    const uint32_t fraction = ntohl(fractionWord);
    // RFC 4330 §3: with the top bit clear the seconds count from 2036-02-07 06:28:16
    // (era 1), so that the years 1968 to 2104 are told apart.
    const uint64_t seconds = (word & 0x80000000u) ? word : word + (uint64_t(1) << 32);
    // Cut, never rounded: 0xFFFFFFFF stays 999 ms and does not carry into the seconds.
    const uint64_t milliseconds = (static_cast<uint64_t>(fraction) * 1000u) >> 32;
    return (static_cast<double>(seconds) + static_cast<double>(milliseconds) / 1000.0) / 86400.0 + 2.0;
}

TSNTPSend::TSNTPSend()
    : m_socket(std::make_unique<UdpSocket>())
{
}

TSNTPSend::~TSNTPSend() = default;

uint16_t TSNTPSend::localPort() const
{
    return m_socket ? m_socket->localPort() : 0;
}

bool TSNTPSend::QueryServer()
{
    m_failure = SntpFailure::NoReply;
    try {
        if (!m_socket || !m_socket->isOpen())
            return false;
        std::vector<net::Address> addresses;
        const int resolved = net::resolve(ServerHost.toStdString(), Service.toStdString(), SOCK_DGRAM,
                                          net::Deadline(LookupTimeoutMs), addresses);
        if (resolved == EAI_AGAIN)
            m_failure = SntpFailure::ResolverUnavailable;
        else if (resolved != 0 && resolved != EAI_SERVICE)
            m_failure = SntpFailure::NameNotFound;
        if (resolved != 0)
            return false;

        const net::Deadline deadline(TimeoutMs);
        NtpPacket request{};
        request.LiVnMode = 0x1B; // leap indicator 0, version 3, client mode

        // The first address goes over the socket that lives with this object (a late
        // reply to the previous call stays readable); each further one gets its own.
        std::vector<std::unique_ptr<UdpSocket>> extra;
        std::vector<UdpSocket *> asked;
        bool sent = false;
        bool networkMissing = false;
        bool shortReply = false;
        for (size_t i = 0; i <= addresses.size(); ++i) {
            const bool last = i == addresses.size();
            if (!last) {
                UdpSocket *socket = m_socket.get();
                if (i > 0) {
                    extra.push_back(std::make_unique<UdpSocket>());
                    socket = extra.back().get();
                }
                if (!socket->connectTo(addresses[i]) || !socket->send(&request, sizeof request)) {
                    networkMissing = networkMissing || net::isNoNetworkError(socket->lastError());
                    continue;
                }
                sent = true;
                asked.push_back(socket);
            }
            if (asked.empty())
                continue;
            // Until the next address is due, or the end; every address asked so far may answer.
            const net::Deadline until = last ? deadline : deadline.step(NextAddressMs);
            for (;;) {
                const int ready = UdpSocket::waitAny(asked, until);
                if (ready < 0)
                    break;
                UdpSocket *socket = asked[static_cast<size_t>(ready)];
                const size_t waiting = socket->waitingData();
                m_buffer.resize(static_cast<qsizetype>(waiting));
                const long received = socket->receive(m_buffer.data(), waiting);
                if (received >= static_cast<long>(sizeof(NtpPacket))) {
                    std::memcpy(&m_reply, m_buffer.constData(), sizeof m_reply);
                    m_replyTime = DecodeTimestamp(m_reply.TransmitTimestamp.Seconds, m_reply.TransmitTimestamp.Fraction);
                    m_failure = SntpFailure::None;
                    return true;
                }
                // A short datagram, or a pending network error (port unreachable): that
                // address has given its answer, the next one is asked at once.
                shortReply = shortReply || received >= 0;
                asked.erase(asked.begin() + ready);
                if (asked.empty())
                    break;
            }
            if (deadline.expired())
                break;
        }
        if (shortReply)
            m_failure = SntpFailure::BadReply;
        else if (!sent && networkMissing)
            m_failure = SntpFailure::NoNetwork;
        return false;
    } catch (...) {
        // Nothing from the network layer may reach the caller as an exception.
        return false;
    }
}
