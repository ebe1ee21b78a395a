#include "sntp/NtpExchange.h"

#include "sntp/SNTPsend.h"
#include "sntp/UdpSocket.h"


NtpExchange::NtpExchange(NtpAuthentication &authentication, QByteArray &buffer, UdpSocket *own)
    : m_authentication(authentication), m_buffer(buffer), m_own(own)
{
}

NtpExchange::~NtpExchange() = default;

// Sends the request to one more address; false when it could not be sent.
bool NtpExchange::ask(size_t index, const net::Address &address)
{
    const QByteArray request = m_authentication.request(index);
    if (request.isEmpty())
        return false;
    UdpSocket *socket = m_own;
    if (m_sockets++ > 0 || !socket) {
        m_extra.push_back(std::make_unique<UdpSocket>());
        socket = m_extra.back().get();
    }
    if (!socket->connectTo(address) || !socket->send(request.constData(), static_cast<size_t>(request.size()))) {
        m_networkMissing = m_networkMissing || net::isNoNetworkError(socket->lastError());
        return false;
    }
    m_sent = true;
    m_asked.push_back(socket);
    m_askedIndex.push_back(index);
    return true;
}

// Waits for the answer from any address asked, until the deadline or until every
// one asked has refused (a network error such as port unreachable).
bool NtpExchange::awaitAnswer(const net::Deadline &until)
{
    while (!m_asked.empty()) {
        const int ready = UdpSocket::waitAny(m_asked, until);
        if (ready < 0)
            return false;
        const auto i = static_cast<size_t>(ready);
        UdpSocket *socket = m_asked[i];
        const size_t waiting = socket->waitingData();
        m_buffer.resize(static_cast<qsizetype>(waiting));
        int64_t arrivalUs = 0;
        const long received = socket->receive(m_buffer.data(), waiting, arrivalUs);
        if (received < 0) {
            // That address has given its answer; the next one is asked at once.
            m_asked.erase(m_asked.begin() + ready);
            m_askedIndex.erase(m_askedIndex.begin() + ready);
            continue;
        }
        m_buffer.resize(static_cast<qsizetype>(received));
        switch (m_authentication.check(m_askedIndex[i], m_buffer)) {
        case NtpAuthentication::Verdict::Answer:
            m_arrivalUs = arrivalUs;
            return true;
        case NtpAuthentication::Verdict::Refused: m_refused = true; break;
        case NtpAuthentication::Verdict::Nak: m_nak = true; break;
        case NtpAuthentication::Verdict::Ignored: break;
        }
        // No answer: the wait goes on, but not past the deadline, however much more is queued.
        if (until.expired())
            return false;
    }
    return false;
}

bool NtpExchange::run(const std::vector<net::Address> &addresses, const net::Deadline &deadline, int nextAddressMs)
{
    for (size_t i = 0; i < addresses.size(); ++i) {
        if (!ask(i, addresses[i]))
            continue;
        if (awaitAnswer(deadline.step(nextAddressMs)))
            return true;
        if (deadline.expired())
            break;
    }
    return awaitAnswer(deadline);
}

QueryFailure NtpExchange::failure() const
{
    if (m_nak)
        return QueryFailure::CookieRejected;
    if (m_refused)
        return QueryFailure::BadReply;
    return !m_sent && m_networkMissing ? QueryFailure::NoNetwork : QueryFailure::NoAnswer;
}

QueryOutcome acceptAnswer(const NtpPacket &header, int64_t arrivalUs)
{
    QueryOutcome outcome;
    outcome.replyCheck = checkNtpReply(header);
    if (outcome.replyCheck.verdict != NtpVerdict::Usable) {
        outcome.failure = QueryFailure::ReplyUnusable;
        return outcome;
    }
    outcome.ok = true;
    outcome.replyTime = DecodeTimestamp(header.TransmitTimestamp.Seconds, header.TransmitTimestamp.Fraction);
    outcome.arrivalUs = arrivalUs;
    return outcome;
}
