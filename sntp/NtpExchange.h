#pragma once
// One NTP exchange with the addresses of one server, for every path: a request to
// each address in turn and the wait for the answer to it. What a request holds and
// which reply is the answer belong to the path, passed in as its authentication:
// plain SNTP checks the mode and the origin, NTS also the cookie's keys and the
// authenticator. Blocking; nothing here builds text for the user.
#include "sntp/Net.h"
#include "sntp/QueryOutcome.h"

#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class UdpSocket;

// A path's requests and its judgement of what comes back.
class NtpAuthentication {
public:
    enum class Verdict {
        Answer,  // the answer to the request: the exchange ends
        Ignored, // not meant for this request (NTS: another origin, a NAK for another one)
        Refused, // no answer to the request (plain: anything else; NTS: failed the authentication)
        Nak,     // NTS: the server did not take the cookie
    };
    virtual ~NtpAuthentication() = default;
    // The datagram for the index-th address asked; empty when none can be made.
    virtual QByteArray request(size_t index) = 0;
    // The verdict on a datagram that came from the index-th address asked.
    virtual Verdict check(size_t index, const QByteArray &datagram) = 0;
};

class NtpExchange {
public:
    // buffer receives each datagram read, and keeps the answer. own: the socket for
    // the first address (plain SNTP keeps one for the client's life); each further
    // address, or every one without own, gets a socket of its own, so that every
    // address asked may still answer.
    NtpExchange(NtpAuthentication &authentication, QByteArray &buffer, UdpSocket *own = nullptr);
    ~NtpExchange();
    NtpExchange(const NtpExchange &) = delete;
    NtpExchange &operator=(const NtpExchange &) = delete;

    // Asks each address in turn: the next one when the one before stays silent for
    // nextAddressMs or refuses, at once when it cannot be sent to; what is left of the
    // time then goes to every address asked. Only the answer ends the wait: anything
    // else is passed over, so a forged datagram cannot cut the exchange short. The
    // first address is asked even when the deadline has passed; a wait whose deadline
    // has passed looks at one datagram. true when the answer came (answer()).
    bool run(const std::vector<net::Address> &addresses, const net::Deadline &deadline, int nextAddressMs);

    // Why run() gave false: CookieRejected (a NAK came), BadReply (replies came, none
    // the answer), NoNetwork (nothing could be sent, for want of a way to any address),
    // else NoAnswer.
    QueryFailure failure() const;
    // The answer as received, and when the kernel received it (microseconds since 1970, CLOCK_REALTIME).
    const QByteArray &answer() const { return m_buffer; }
    int64_t arrivalUs() const { return m_arrivalUs; }

private:
    bool ask(size_t index, const net::Address &address);
    bool awaitAnswer(const net::Deadline &until);

    NtpAuthentication &m_authentication;
    QByteArray &m_buffer;
    UdpSocket *m_own;
    std::vector<std::unique_ptr<UdpSocket>> m_extra;
    std::vector<UdpSocket *> m_asked;  // the sockets still waiting for an answer
    std::vector<size_t> m_askedIndex;  // and which request each one carried
    size_t m_sockets = 0;
    bool m_sent = false;
    bool m_networkMissing = false;
    bool m_refused = false;
    bool m_nak = false;
    int64_t m_arrivalUs = 0;
};

// What an answer comes to on every path: its time, once the reply check lets it
// count (ReplyUnusable otherwise). header: the answer's first 48 bytes.
struct NtpPacket;
QueryOutcome acceptAnswer(const NtpPacket &header, int64_t arrivalUs);
