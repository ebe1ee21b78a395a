#include "sntp/SNTPsend.h"

#include "sntp/UdpSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <new>

double DecodeTimestamp(uint32_t secondsWord, uint32_t fractionWord)
{
    const uint32_t seconds = ntohl(secondsWord);
    const uint32_t fraction = ntohl(fractionWord);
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
        if (!m_socket)
            return false;
        if (!m_socket->setDestination(ServerHost.toStdString(), Service.toStdString())) {
            if (m_socket->lastError() == EDESTADDRREQ)
                m_failure = SntpFailure::NameNotFound;
            return false;
        }

        NtpPacket request{};
        request.LiVnMode = 0x1B; // leap indicator 0, version 3, client mode
        m_socket->send(&request, sizeof request);

        if (!m_socket->canRead(TimeoutMs))
            return false;
        const size_t waiting = m_socket->waitingData();
        m_buffer.resize(static_cast<qsizetype>(waiting));
        const long received = m_socket->receive(m_buffer.data(), waiting);
        if (received < static_cast<long>(sizeof(NtpPacket))) {
            // A pending network error (port unreachable) means no answer came.
            m_failure = received < 0 ? SntpFailure::NoReply : SntpFailure::BadReply;
            return false;
        }

        std::memcpy(&m_reply, m_buffer.constData(), sizeof m_reply);
        m_replyTime = DecodeTimestamp(m_reply.TransmitTimestamp.Seconds, m_reply.TransmitTimestamp.Fraction);
        m_failure = SntpFailure::None;
        return true;
    } catch (...) {
        // Nothing from the network layer may reach the caller as an exception.
        return false;
    }
}
