#include "sntp/SNTPsend.h"

#include "sntp/Net.h"
#include "sntp/NtpExchange.h"
#include "sntp/ServerEntry.h"
#include "sntp/UdpSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <random>
#include <sys/random.h>
#include <vector>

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

bool AnswersRequest(const void *datagram, size_t size, const NtpPacket &request)
{
    if (size < sizeof(NtpPacket))
        return false;
    NtpPacket reply;
    std::memcpy(&reply, datagram, sizeof reply);
    return (reply.LiVnMode & 0x07) == 4 && reply.OriginateTimestamp.Seconds == request.TransmitTimestamp.Seconds
        && reply.OriginateTimestamp.Fraction == request.TransmitTimestamp.Fraction;
}

namespace {

void fillRandom(void *data, size_t size)
{
    auto *bytes = static_cast<unsigned char *>(data);
    size_t filled = 0;
    while (filled < size) {
        const ssize_t r = ::getrandom(bytes + filled, size - filled, GRND_NONBLOCK);
        if (r > 0)
            filled += static_cast<size_t>(r);
        else if (!(r < 0 && errno == EINTR))
            break;
    }
    if (filled < size) {
        // No getrandom (an old kernel) or a pool not ready yet this early after boot.
        std::random_device device;
        for (; filled < size; ++filled)
            bytes[filled] = static_cast<unsigned char>(device());
    }
}

// Version 3, client mode, and a random transmit time: our clock's reading is of no
// use to the server and tells on us, and an answer must carry it back as its origin,
// which nobody who did not see the request can guess.
NtpPacket newRequest()
{
    NtpPacket request{};
    request.LiVnMode = 0x1B; // leap indicator 0, version 3, client mode
    // Zero is what a server that copies nothing sends back.
    while (request.TransmitTimestamp.Seconds == 0 && request.TransmitTimestamp.Fraction == 0)
        fillRandom(&request.TransmitTimestamp, sizeof request.TransmitTimestamp);
    return request;
}

// Plain SNTP: one request for every address, and the answer is the datagram in
// server mode that carries its transmit time back as the origin; any other one is
// counted as a reply that is no answer.
class PlainAuthentication : public NtpAuthentication {
public:
    PlainAuthentication() : m_request(newRequest()) {}

    QByteArray request(size_t) override
    {
        return QByteArray(reinterpret_cast<const char *>(&m_request), sizeof m_request);
    }
    Verdict check(size_t, const QByteArray &datagram) override
    {
        const bool answers = AnswersRequest(datagram.constData(), static_cast<size_t>(datagram.size()), m_request);
        return answers ? Verdict::Answer : Verdict::Refused;
    }

private:
    const NtpPacket m_request;
};

QueryFailure lookupFailure(int eaiCode)
{
    // A resolver that cannot answer now is told apart (the network may still be coming up);
    // any other failure of the look-up is a name not found.
    if (eaiCode == EAI_AGAIN)
        return QueryFailure::NameLookupFailed;
    // A service without a port leaves nothing to ask, as silence would.
    return eaiCode == EAI_SERVICE ? QueryFailure::NoAnswer : QueryFailure::NameNotFound;
}

} // namespace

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
    m_failure = QueryFailure::NoAnswer;
    m_lookupError = 0;
    try {
        if (!m_socket || !m_socket->isOpen())
            return false;
        std::vector<net::Address> addresses;
        const int resolved = net::resolve(ServerHost.toStdString(), Service.toStdString(), SOCK_DGRAM,
                                          net::Deadline(LookupTimeoutMs), addresses);
        if (resolved != 0) {
            m_failure = lookupFailure(resolved);
            m_lookupError = resolved;
            return false;
        }
        PlainAuthentication authentication;
        NtpExchange exchange(authentication, m_buffer, m_socket.get());
        if (!exchange.run(addresses, net::Deadline(TimeoutMs), NextAddressMs)) {
            m_failure = exchange.failure();
            return false;
        }
        std::memcpy(&m_reply, exchange.answer().constData(), sizeof m_reply);
        m_arrivalUs = exchange.arrivalUs();
        m_replyTime = DecodeTimestamp(m_reply.TransmitTimestamp.Seconds, m_reply.TransmitTimestamp.Fraction);
        m_failure = QueryFailure::None;
        return true;
    } catch (...) {
        // Nothing from the network layer may reach the caller as an exception.
        return false;
    }
}

QueryOutcome querySntp(const ServerEntry &entry, int timeoutMs)
{
    QueryOutcome outcome;
    if (!entry.valid) {
        outcome.failure = QueryFailure::NameNotFound;
        return outcome;
    }
    TSNTPSend client;
    client.TimeoutMs = timeoutMs;
    client.ServerHost = entry.host;
    client.Service = entry.serviceOrDefault();
    if (!client.QueryServer()) {
        outcome.failure = client.LastFailure();
        outcome.lookupError = client.LastLookupError();
        return outcome;
    }
    return acceptAnswer(client.Reply(), client.ArrivalUs());
}
