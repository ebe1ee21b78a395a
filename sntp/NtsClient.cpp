#include "sntp/NtsClient.h"

#include "sntp/Net.h"
#include "sntp/NtpCheck.h"
#include "sntp/NtsAead.h"
#include "sntp/NtsKeRecords.h"
#include "sntp/NtsKeSession.h"
#include "sntp/NtsPacket.h"
#include "sntp/NtsRedirect.h"
#include "sntp/SNTPsend.h"
#include "sntp/UdpSocket.h"

#include <QList>
#include <algorithm>
#include <cstring>
#include <memory>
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

NtsOutcome failed(NtsFailure failure)
{
    NtsOutcome outcome;
    outcome.failure = failure;
    return outcome;
}

// The one reading of a failed look-up of the server's own name.
NtsOutcome lookupFailed(int eaiCode)
{
    NtsOutcome outcome = failed(net::isNameNotFound(eaiCode) ? NtsFailure::NameNotFound : NtsFailure::NameLookupFailed);
    outcome.lookupError = eaiCode;
    return outcome;
}

// The server's answer, read record by record until it is whole or broken.
NtsFailure readAnswer(NtsKeSession &session, nts::KeAnswer &answer)
{
    QByteArray received;
    for (;;) {
        const long n = session.receive(received);
        if (n < 0)
            return NtsFailure::KeNoAnswer;
        if (n == 0) // closed: before its first byte no answer, after it a broken one
            return received.isEmpty() ? NtsFailure::KeNoAnswer : NtsFailure::KeBadAnswer;
        answer = nts::parseKeAnswer(received);
        switch (answer.status) {
        case nts::KeAnswer::Status::Incomplete: continue;
        case nts::KeAnswer::Status::Complete: return NtsFailure::None;
        case nts::KeAnswer::Status::Refused: return NtsFailure::KeRefused;
        case nts::KeAnswer::Status::NoCookie: return NtsFailure::NoCookie;
        case nts::KeAnswer::Status::Warning:
        case nts::KeAnswer::Status::Malformed: return NtsFailure::KeBadAnswer;
        }
    }
}

// The key exchange proper: the request out, the answer and the keys in. The session
// ends here, with close_notify, before anything else is asked.
NtsOutcome negotiate(const NtsClient &client, const ServerEntry &entry, const Deadline &deadline,
                     nts::KeAnswer &answer, Keys &keys, net::Address &keServer)
{
    std::vector<net::Address> addresses;
    const int eai = net::resolve(entry.host.toStdString(), entry.serviceOrDefault().toStdString(), SOCK_STREAM,
                                 deadline.step(client.lookupTimeoutMs), addresses);
    if (eai != 0)
        return lookupFailed(eai);
    NtsKeSession session;
    NtsFailure failure = session.connect(addresses, deadline, client.connectTimeoutMs);
    if (failure == NtsFailure::None)
        failure = session.handshake(entry.host, deadline.step(client.tlsTimeoutMs));
    if (failure == NtsFailure::None)
        failure = session.send(nts::keRequest());
    if (failure == NtsFailure::None)
        failure = readAnswer(session, answer);
    if (failure == NtsFailure::None && !session.exportKeys(nts::kAeadAesSivCmac256, keys.c2s, keys.s2c))
        failure = NtsFailure::KeBadAnswer;
    NtsOutcome outcome = failed(failure);
    outcome.errorCode = failure == NtsFailure::KeRefused ? answer.errorCode : -1;
    outcome.detail = session.detail();
    keServer = session.peer();
    keys.cookies = answer.cookies;
    return outcome;
}

// Where the NTP requests go: the server and port the answer names, else the key
// exchange's address and port 123; never where the redirect rules forbid.
NtsOutcome ntpDestinations(const NtsClient &client, const nts::KeAnswer &answer, const net::Address &keServer,
                           const Deadline &deadline, Keys &keys)
{
    NtsOutcome outcome;
    outcome.ntpServer = answer.server;
    outcome.ntpPort = answer.port > 0 ? answer.port : 123;
    outcome.redirect = nts::checkNtpPort(outcome.ntpPort);
    if (outcome.redirect == NtsRedirectRefusal::None)
        outcome.redirect = nts::checkNtpName(answer.server);
    if (outcome.redirect != NtsRedirectRefusal::None) {
        outcome.failure = NtsFailure::NtpServerRefused;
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
            outcome.failure = NtsFailure::NtpNameNotFound;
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
        outcome.failure = NtsFailure::NtpServerRefused;
        outcome.redirect = NtsRedirectRefusal::LocalAddress;
        outcome.redirectKind = refused;
    }
    return outcome;
}

NtsOutcome keyExchange(const NtsClient &client, const ServerEntry &entry, const Deadline &deadline, Keys &keys)
{
    nts::KeAnswer answer;
    net::Address keServer;
    const NtsOutcome outcome = negotiate(client, entry, deadline, answer, keys, keServer);
    if (outcome.failure != NtsFailure::None)
        return outcome;
    return ntpDestinations(client, answer, keServer, deadline, keys);
}

enum class NtpStep { Answered, Nak, NoAnswer, NotAuthenticated };

// An authenticated reply: its time, once the same check as on the plain path lets it count.
NtpStep acceptReply(const QByteArray &reply, int64_t arrivalUs, NtsOutcome &outcome)
{
    NtpPacket header;
    std::memcpy(&header, reply.constData(), sizeof header);
    outcome.replyCheck = checkNtpReply(header);
    if (outcome.replyCheck.verdict != NtpVerdict::Usable) {
        outcome.failure = NtsFailure::ReplyUnusable;
        return NtpStep::Answered;
    }
    outcome.ok = true;
    outcome.replyTime = DecodeTimestamp(header.TransmitTimestamp.Seconds, header.TransmitTimestamp.Fraction);
    outcome.arrivalUs = arrivalUs;
    return NtpStep::Answered;
}

// The requests that are out, each on its own socket with a cookie of its own.
struct Asked {
    std::vector<std::unique_ptr<UdpSocket>> sockets;
    std::vector<nts::NtsRequest> requests;

    bool ask(const net::Address &address, const Keys &keys, qsizetype cookie)
    {
        auto socket = std::make_unique<UdpSocket>();
        nts::NtsRequest request = nts::newRequest(keys.c2s, keys.cookies.at(cookie));
        if (request.datagram.isEmpty() || !socket->connectTo(address)
            || !socket->send(request.datagram.constData(), static_cast<size_t>(request.datagram.size())))
            return false;
        sockets.push_back(std::move(socket));
        requests.push_back(std::move(request));
        return true;
    }
    void drop(size_t i)
    {
        sockets.erase(sockets.begin() + static_cast<std::ptrdiff_t>(i));
        requests.erase(requests.begin() + static_cast<std::ptrdiff_t>(i));
    }
    std::vector<UdpSocket *> waiting() const
    {
        std::vector<UdpSocket *> out;
        for (const auto &socket : sockets)
            out.push_back(socket.get());
        return out;
    }
};

// The addresses in turn: the next is asked when the one before failed or was silent
// for nextAddressMs, and every one asked may still answer. Forged replies and NAKs
// (which anyone can send) never end the wait: only an authenticated reply does.
NtpStep ntpExchange(const NtsClient &client, const Keys &keys, const Deadline &deadline, NtsOutcome &outcome)
{
    Asked asked;
    const size_t tries = std::min(keys.ntp.size(), static_cast<size_t>(keys.cookies.size()));
    size_t next = 0;
    Deadline nextDue = deadline;
    bool sawNak = false, sawForgery = false;
    QByteArray datagram(65536, '\0');
    // A flood of datagrams, each read at once, must not keep the wait going either.
    while (!deadline.expired()) {
        if (next < tries && (asked.sockets.empty() || nextDue.expired())) {
            if (asked.ask(keys.ntp[next], keys, static_cast<qsizetype>(next)))
                nextDue = deadline.step(client.nextAddressMs);
            ++next;
            continue;
        }
        if (asked.sockets.empty())
            break;
        const int ready = UdpSocket::waitAny(asked.waiting(), next < tries ? nextDue : deadline);
        if (ready < 0) // the next address is due, or the time is up
            continue;
        const auto i = static_cast<size_t>(ready);
        int64_t arrivalUs = 0;
        const long n = asked.sockets[i]->receive(datagram.data(), static_cast<size_t>(datagram.size()), arrivalUs);
        if (n < 0) { // port unreachable: that address will not answer
            asked.drop(i);
            continue;
        }
        const QByteArray reply = datagram.left(n);
        switch (nts::checkReply(reply, asked.requests[i], keys.s2c)) {
        case nts::ReplyVerdict::Accepted:
            return acceptReply(reply, arrivalUs, outcome);
        case nts::ReplyVerdict::Nak: sawNak = true; break;
        case nts::ReplyVerdict::NotAuthenticated: sawForgery = true; break;
        case nts::ReplyVerdict::NotOurs: break;
        }
    }
    return sawNak ? NtpStep::Nak : sawForgery ? NtpStep::NotAuthenticated : NtpStep::NoAnswer;
}

} // namespace

NtsOutcome NtsClient::query(const ServerEntry &entry) const
{
    if (!entry.valid || entry.host.isEmpty())
        return failed(NtsFailure::NameNotFound);
    const Deadline deadline(totalTimeoutMs);
    // A NAK gets one fresh key exchange and one more try; cookies are never kept.
    NtsOutcome outcome;
    for (int attempt = 0; attempt < 2; ++attempt) {
        Keys keys;
        outcome = keyExchange(*this, entry, deadline, keys);
        if (outcome.failure != NtsFailure::None)
            return outcome;
        switch (ntpExchange(*this, keys, deadline.step(ntpTimeoutMs), outcome)) {
        case NtpStep::Answered: return outcome;
        case NtpStep::NoAnswer: outcome.failure = NtsFailure::NoNtpAnswer; return outcome;
        case NtpStep::NotAuthenticated: outcome.failure = NtsFailure::NotAuthenticated; return outcome;
        case NtpStep::Nak: outcome.failure = NtsFailure::CookieRejected; break;
        }
    }
    return outcome;
}
