#include "sntp/NtsClient.h"

#include "sntp/Net.h"
#include "sntp/NtpCheck.h"
#include "sntp/NtpExchange.h"
#include "sntp/NtsAead.h"
#include "sntp/NtsKeRecords.h"
#include "sntp/NtsKeSession.h"
#include "sntp/NtsPacket.h"
#include "sntp/NtsRedirect.h"
#include "sntp/SNTPsend.h"

#include <QList>
#include <algorithm>
#include <cstring>
#include <memory>
#include <netdb.h>
#include <string>
#include <vector>

namespace {

using net::Deadline;

// What a key exchange hands to the NTP step.
struct Keys {
    QByteArray c2s, s2c;
    QList<QByteArray> cookies;
    std::vector<net::Address> ntp; // where the requests go, in the order to try them
};

QueryOutcome failed(QueryFailure failure)
{
    QueryOutcome outcome;
    outcome.failure = failure;
    return outcome;
}

// The one reading of a failed look-up of the server's own name.
QueryOutcome lookupFailed(int eaiCode)
{
    QueryOutcome outcome =
        failed(net::isNameNotFound(eaiCode) ? QueryFailure::NameNotFound : QueryFailure::NameLookupFailed);
    outcome.lookupError = eaiCode;
    return outcome;
}

// The server's answer, read record by record until it is whole or broken.
QueryFailure readAnswer(NtsKeSession &session, nts::KeAnswer &answer)
{
    QByteArray received;
    for (;;) {
        const long n = session.receive(received);
        if (n < 0)
            return QueryFailure::KeNoAnswer;
        if (n == 0) // closed: before its first byte no answer, after it a broken one
            return received.isEmpty() ? QueryFailure::KeNoAnswer : QueryFailure::KeBadAnswer;
        answer = nts::parseKeAnswer(received);
        switch (answer.status) {
        case nts::KeAnswer::Status::Incomplete: continue;
        case nts::KeAnswer::Status::Complete: return QueryFailure::None;
        case nts::KeAnswer::Status::Refused: return QueryFailure::KeRefused;
        case nts::KeAnswer::Status::NoCookie: return QueryFailure::NoCookie;
        case nts::KeAnswer::Status::Warning:
        case nts::KeAnswer::Status::Malformed: return QueryFailure::KeBadAnswer;
        }
    }
}

// The key exchange proper: the request out, the answer and the keys in. The session
// ends here, with close_notify, before anything else is asked.
QueryOutcome negotiate(const NtsClient &client, const ServerEntry &entry, const Deadline &deadline,
                       nts::KeAnswer &answer, Keys &keys, net::Address &keServer)
{
    std::vector<net::Address> addresses;
    const int eai = net::resolve(entry.host.toStdString(), entry.serviceOrDefault().toStdString(), SOCK_STREAM,
                                 deadline.step(client.lookupTimeoutMs), addresses);
    if (eai != 0)
        return lookupFailed(eai);
    NtsKeSession session;
    QueryFailure failure = session.connect(addresses, deadline, client.connectTimeoutMs);
    if (failure == QueryFailure::None)
        failure = session.handshake(entry.host, deadline.step(client.tlsTimeoutMs));
    if (failure == QueryFailure::None)
        failure = session.send(nts::keRequest());
    if (failure == QueryFailure::None)
        failure = readAnswer(session, answer);
    if (failure == QueryFailure::None && !session.exportKeys(nts::kAeadAesSivCmac256, keys.c2s, keys.s2c))
        failure = QueryFailure::KeBadAnswer;
    QueryOutcome outcome = failed(failure);
    outcome.errorCode = failure == QueryFailure::KeRefused ? answer.errorCode : -1;
    outcome.detail = session.detail();
    keServer = session.peer();
    keys.cookies = answer.cookies;
    return outcome;
}

// Where the NTP requests go: the server and port the answer names, else the key
// exchange's address and port 123; never where the redirect rules forbid.
QueryOutcome ntpDestinations(const NtsClient &client, const nts::KeAnswer &answer, const net::Address &keServer,
                             const Deadline &deadline, Keys &keys)
{
    QueryOutcome outcome;
    outcome.ntpServer = answer.server;
    outcome.ntpPort = answer.port > 0 ? answer.port : 123;
    outcome.redirect = nts::checkNtpPort(outcome.ntpPort);
    if (outcome.redirect == NtsRedirectRefusal::None)
        outcome.redirect = nts::checkNtpName(answer.server);
    if (outcome.redirect != NtsRedirectRefusal::None) {
        outcome.failure = QueryFailure::NtpServerRefused;
        return outcome;
    }
    std::vector<net::Address> found;
    if (answer.server.isEmpty()) {
        found.push_back(keServer);
        found.back().setPort(static_cast<uint16_t>(outcome.ntpPort));
    } else {
        // Any failure counts against the server that named it: the network was there a moment ago.
        outcome.lookupError = net::resolve(answer.server.toStdString(), std::to_string(outcome.ntpPort), SOCK_DGRAM,
                                           deadline.step(client.lookupTimeoutMs), found);
        if (outcome.lookupError != 0) {
            outcome.failure = QueryFailure::NtpNameNotFound;
            return outcome;
        }
    }
    const std::vector<net::Address> thisComputer = nts::thisComputersAddresses();
    NtsAddressKind refused = NtsAddressKind::Global;
    for (const net::Address &address : found) {
        if (nts::checkNtpAddress(address, keServer, thisComputer) == NtsRedirectRefusal::None)
            keys.ntp.push_back(address);
        else if (refused == NtsAddressKind::Global)
            refused = nts::addressKind(address, thisComputer);
    }
    if (keys.ntp.empty()) {
        outcome.failure = QueryFailure::NtpServerRefused;
        outcome.redirect = NtsRedirectRefusal::LocalAddress;
        outcome.redirectKind = refused;
    }
    return outcome;
}

QueryOutcome keyExchange(const NtsClient &client, const ServerEntry &entry, const Deadline &deadline, Keys &keys)
{
    nts::KeAnswer answer;
    net::Address keServer;
    const QueryOutcome outcome = negotiate(client, entry, deadline, answer, keys, keServer);
    if (outcome.failure != QueryFailure::None)
        return outcome;
    return ntpDestinations(client, answer, keServer, deadline, keys);
}

// NTS: a request of its own for each address, each with a cookie of its own, and
// the answer is the reply that passes the authentication with the keys of this key
// exchange. Replies that are not for the request, NAKs (which anyone can send) and
// forgeries never end the wait.
class NtsAuthentication : public NtpAuthentication {
public:
    explicit NtsAuthentication(const Keys &keys) : m_keys(keys) {}

    QByteArray request(size_t index) override
    {
        if (index >= static_cast<size_t>(m_keys.cookies.size()))
            return {};
        m_requests.resize(std::max(m_requests.size(), index + 1));
        m_requests[index] = nts::newRequest(m_keys.c2s, m_keys.cookies.at(static_cast<qsizetype>(index)));
        return m_requests[index].datagram;
    }
    Verdict check(size_t index, const QByteArray &datagram) override
    {
        switch (nts::checkReply(datagram, m_requests.at(index), m_keys.s2c)) {
        case nts::ReplyVerdict::Accepted: return Verdict::Answer;
        case nts::ReplyVerdict::Nak: return Verdict::Nak;
        case nts::ReplyVerdict::NotAuthenticated: return Verdict::Refused;
        case nts::ReplyVerdict::NotOurs: break;
        }
        return Verdict::Ignored;
    }

private:
    const Keys &m_keys;
    std::vector<nts::NtsRequest> m_requests;
};

// One authenticated NTP exchange with the addresses the key exchange left us. The
// facts of the key exchange stay in outcome; the time, or why there is none, is added.
void askNtp(const NtsClient &client, const Keys &keys, const Deadline &deadline, QueryOutcome &outcome)
{
    // Nothing is sent once the time is up.
    if (deadline.expired()) {
        outcome.failure = QueryFailure::NoAnswer;
        return;
    }
    NtsAuthentication authentication(keys);
    QByteArray buffer;
    NtpExchange exchange(authentication, buffer);
    if (!exchange.run(keys.ntp, deadline, client.nextAddressMs)) {
        // The key exchange has just reached the server: an NTP server it names that cannot
        // be reached is that server's failure, not a missing network.
        outcome.failure = exchange.failure() == QueryFailure::NoNetwork ? QueryFailure::NoAnswer : exchange.failure();
        return;
    }
    NtpPacket header;
    std::memcpy(&header, exchange.answer().constData(), sizeof header);
    const QueryOutcome answer = acceptAnswer(header, exchange.arrivalUs());
    outcome.ok = answer.ok;
    outcome.failure = answer.failure;
    outcome.replyCheck = answer.replyCheck;
    outcome.replyTime = answer.replyTime;
    outcome.arrivalUs = answer.arrivalUs;
}

// A failure that a step cut short by the deadline comes to: a look-up that found no
// answer in time, a key exchange or an NTP request left unanswered.
bool cutShort(const QueryOutcome &outcome)
{
    switch (outcome.failure) {
    case QueryFailure::NameLookupFailed:
    case QueryFailure::NtpNameNotFound: return outcome.lookupError == EAI_AGAIN;
    case QueryFailure::KeNoAnswer:
    case QueryFailure::NoAnswer: return true;
    default: return false;
    }
}

} // namespace

QueryOutcome NtsClient::query(const ServerEntry &entry) const
{
    if (!entry.valid || entry.host.isEmpty())
        return failed(QueryFailure::NameNotFound);
    const Deadline deadline(totalTimeoutMs);
    Keys keys;
    QueryOutcome outcome = keyExchange(*this, entry, deadline, keys);
    if (outcome.failure != QueryFailure::None)
        return outcome;
    askNtp(*this, keys, deadline.step(ntpTimeoutMs), outcome);
    if (outcome.failure != QueryFailure::CookieRejected)
        return outcome;
    // A NAK gets one fresh key exchange and one more try, in the time that is left; cookies
    // are never kept. What fails once that time is spent failed for want of it, never for
    // want of a network: the NAK is what the server did.
    QueryOutcome nak = outcome;
    nak.failure = QueryFailure::CookieRejectedOnce;
    if (deadline.expired())
        return nak;
    Keys fresh;
    outcome = keyExchange(*this, entry, deadline, fresh);
    if (outcome.failure == QueryFailure::None)
        askNtp(*this, fresh, deadline.step(ntpTimeoutMs), outcome);
    return deadline.expired() && cutShort(outcome) ? nak : outcome;
}
