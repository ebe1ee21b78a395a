#include "sntp/SNTPsend.h"

#include "sntp/Net.h"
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

// One request to the addresses of a host, and the wait for the answer to it.
class Exchange {
public:
    Exchange(UdpSocket &own, QByteArray &buffer)
        : m_own(own), m_buffer(buffer), m_request(newRequest())
    {
    }

    // Sends the request to one more address; false when it could not be sent. The
    // first address goes over the socket that lives with the client, each further one
    // over a socket of its own, so every address asked may still answer.
    bool ask(const net::Address &address)
    {
        UdpSocket *socket = &m_own;
        if (m_addressesTried++ > 0) {
            m_extra.push_back(std::make_unique<UdpSocket>());
            socket = m_extra.back().get();
        }
        if (!socket->connectTo(address) || !socket->send(&m_request, sizeof m_request)) {
            m_networkMissing = m_networkMissing || net::isNoNetworkError(socket->lastError());
            return false;
        }
        m_sent = true;
        m_asked.push_back(socket);
        return true;
    }

    // Waits for the answer from any address asked, until the deadline or until every
    // one asked has refused (a network error such as port unreachable). A deadline
    // that has passed looks at one datagram.
    bool awaitAnswer(const net::Deadline &until)
    {
        while (!m_asked.empty()) {
            const int ready = UdpSocket::waitAny(m_asked, until);
            if (ready < 0)
                return false;
            UdpSocket *socket = m_asked[static_cast<size_t>(ready)];
            const size_t waiting = socket->waitingData();
            m_buffer.resize(static_cast<qsizetype>(waiting));
            int64_t arrivalUs = 0;
            const long received = socket->receive(m_buffer.data(), waiting, arrivalUs);
            if (received < 0) {
                // That address has given its answer; the next one is asked at once.
                m_asked.erase(m_asked.begin() + ready);
                continue;
            }
            if (AnswersRequest(m_buffer.constData(), static_cast<size_t>(received), m_request)) {
                std::memcpy(&m_answer, m_buffer.constData(), sizeof m_answer);
                m_arrivalUs = arrivalUs;
                return true;
            }
            // Short, not from a server, or for another request: no answer, the wait goes on,
            // but not past the deadline, however much more is queued.
            m_sawOthers = true;
            if (until.expired())
                return false;
        }
        return false;
    }

    const NtpPacket &answer() const { return m_answer; }
    int64_t arrivalUs() const { return m_arrivalUs; }
    SntpFailure failure() const
    {
        if (m_sawOthers)
            return SntpFailure::BadReply;
        return !m_sent && m_networkMissing ? SntpFailure::NoNetwork : SntpFailure::NoReply;
    }

private:
    UdpSocket &m_own;
    QByteArray &m_buffer;
    const NtpPacket m_request;
    std::vector<std::unique_ptr<UdpSocket>> m_extra;
    std::vector<UdpSocket *> m_asked;
    size_t m_addressesTried = 0;
    bool m_sent = false;
    bool m_networkMissing = false;
    bool m_sawOthers = false;
    NtpPacket m_answer{};
    int64_t m_arrivalUs = 0;
};

SntpFailure lookupFailure(int eaiCode)
{
    if (eaiCode == EAI_AGAIN)
        return SntpFailure::ResolverUnavailable;
    // A service without a port leaves nothing to ask, as silence would.
    return eaiCode == EAI_SERVICE ? SntpFailure::NoReply : SntpFailure::NameNotFound;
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
    m_failure = SntpFailure::NoReply;
    try {
        if (!m_socket || !m_socket->isOpen())
            return false;
        std::vector<net::Address> addresses;
        const int resolved = net::resolve(ServerHost.toStdString(), Service.toStdString(), SOCK_DGRAM,
                                          net::Deadline(LookupTimeoutMs), addresses);
        if (resolved != 0) {
            m_failure = lookupFailure(resolved);
            return false;
        }
        const net::Deadline deadline(TimeoutMs);
        Exchange exchange(*m_socket, m_buffer);
        // Each address in turn: the next one when this one stays silent for NextAddressMs
        // or refuses, at once when it cannot be sent to. What is left of the time then
        // goes to every address asked.
        bool answered = false;
        for (const net::Address &address : addresses) {
            if (!exchange.ask(address))
                continue;
            answered = exchange.awaitAnswer(deadline.step(NextAddressMs));
            if (answered || deadline.expired())
                break;
        }
        answered = answered || exchange.awaitAnswer(deadline);
        if (!answered) {
            m_failure = exchange.failure();
            return false;
        }
        m_reply = exchange.answer();
        m_arrivalUs = exchange.arrivalUs();
        m_replyTime = DecodeTimestamp(m_reply.TransmitTimestamp.Seconds, m_reply.TransmitTimestamp.Fraction);
        m_failure = SntpFailure::None;
        return true;
    } catch (...) {
        // Nothing from the network layer may reach the caller as an exception.
        return false;
    }
}
