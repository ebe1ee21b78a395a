#include "sntp/NtsClient.h"
#include "sntp/Net.h"

#include "sntp/NtsAead.h"
#include "sntp/NtsKeRecords.h"
#include "sntp/NtsPacket.h"
#include "sntp/SNTPsend.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>
#include <cstring>
#include <fcntl.h>
#include <gnutls/gnutls.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using net::Deadline;

class Fd {
public:
    explicit Fd(int fd = -1)
        : m_fd(fd)
    {
    }
    ~Fd() { reset(); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return m_fd; }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

// A TCP connection within the time left, to the first address that takes it.
int connectTcp(const std::vector<net::Address> &addresses, const Deadline &deadline, int perAddressMs,
               net::Address &peer)
{
    for (const net::Address &address : addresses) {
        Fd fd(::socket(address.family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (fd.get() < 0)
            continue;
        if (::connect(fd.get(), address.get(), address.length) != 0) {
            if (errno != EINPROGRESS)
                continue;
            pollfd p{fd.get(), POLLOUT, 0};
            if (::poll(&p, 1, deadline.msLeft(perAddressMs)) <= 0)
                continue;
            int error = 0;
            socklen_t size = sizeof error;
            if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0)
                continue;
        }
        // Blocking from here; the TLS layer bounds each read, the send time-out each write.
        const int flags = ::fcntl(fd.get(), F_GETFL);
        ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
        timeval tv{deadline.msLeft(60000) / 1000, (deadline.msLeft(60000) % 1000) * 1000};
        ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        peer = address;
        return fd.release();
    }
    return -1;
}

bool isAddressLiteral(const QString &host)
{
    in6_addr v6{};
    in_addr v4{};
    const QByteArray h = host.toUtf8();
    return ::inet_pton(AF_INET, h.constData(), &v4) == 1 || ::inet_pton(AF_INET6, h.constData(), &v6) == 1;
}

struct KeResult {
    NtsFailure failure = NtsFailure::None;
    int errorCode = -1;
    QString detail;
    QByteArray c2s, s2c;
    QByteArray cookie;
    net::Address ntp;
};

class TlsSession {
public:
    TlsSession()
    {
        if (gnutls_certificate_allocate_credentials(&m_credentials) < 0) {
            m_credentials = nullptr;
            return;
        }
        // The system's trust store only; a certificate no authority there vouches for is refused.
        gnutls_certificate_set_x509_system_trust(m_credentials);
        if (gnutls_init(&m_session, GNUTLS_CLIENT | GNUTLS_NO_TICKETS) < 0)
            m_session = nullptr;
    }
    ~TlsSession()
    {
        if (m_session)
            gnutls_deinit(m_session);
        if (m_credentials)
            gnutls_certificate_free_credentials(m_credentials);
    }
    TlsSession(const TlsSession &) = delete;
    TlsSession &operator=(const TlsSession &) = delete;
    bool isValid() const { return m_session && m_credentials; }
    gnutls_session_t get() const { return m_session; }
    gnutls_certificate_credentials_t credentials() const { return m_credentials; }

private:
    gnutls_certificate_credentials_t m_credentials = nullptr;
    gnutls_session_t m_session = nullptr;
};

NtsFailure certificateFailure(unsigned status)
{
    if (status & (GNUTLS_CERT_SIGNER_NOT_FOUND | GNUTLS_CERT_SIGNER_NOT_CA | GNUTLS_CERT_REVOKED
                  | GNUTLS_CERT_INSECURE_ALGORITHM | GNUTLS_CERT_SIGNATURE_FAILURE))
        return NtsFailure::CertUntrusted;
    if (status & GNUTLS_CERT_UNEXPECTED_OWNER)
        return NtsFailure::CertWrongName;
    if (status & (GNUTLS_CERT_NOT_ACTIVATED | GNUTLS_CERT_EXPIRED))
        return NtsFailure::CertNotValidNow;
    return NtsFailure::CertUntrusted;
}

KeResult keyExchange(const NtsClient &client, const ServerEntry &entry, const Deadline &deadline)
{
    KeResult ke;
    std::vector<net::Address> addresses;
    const int gai = net::resolve(entry.host.toStdString(), entry.serviceOrDefault().toStdString(), SOCK_STREAM,
                                 deadline.step(client.lookupTimeoutMs), addresses);
    if (net::isNameNotFound(gai)) {
        ke.failure = NtsFailure::NameNotFound;
        return ke;
    }
    if (gai != 0) {
        ke.failure = NtsFailure::NameLookupFailed;
        ke.detail = gai == EAI_AGAIN ? QStringLiteral("der Namensdienst antwortet nicht")
                                     : QString::fromLocal8Bit(::gai_strerror(gai));
        return ke;
    }
    net::Address peer;
    Fd fd(connectTcp(addresses, deadline, client.connectTimeoutMs, peer));
    if (fd.get() < 0) {
        ke.failure = NtsFailure::KeNoAnswer;
        return ke;
    }

    TlsSession tls;
    if (!tls.isValid()) {
        ke.failure = NtsFailure::KeNoAnswer;
        ke.detail = QStringLiteral("TLS");
        return ke;
    }
    gnutls_session_t session = tls.get();
    const QByteArray host = entry.host.toUtf8();
    static const char alpn[] = "ntske/1";
    gnutls_datum_t protocol{reinterpret_cast<unsigned char *>(const_cast<char *>(alpn)), sizeof alpn - 1};
    if (gnutls_priority_set_direct(session, "NORMAL:-VERS-ALL:+VERS-TLS1.3", nullptr) < 0
        || gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, tls.credentials()) < 0
        || gnutls_alpn_set_protocols(session, &protocol, 1, GNUTLS_ALPN_MANDATORY) < 0) {
        ke.failure = NtsFailure::KeNoAnswer;
        return ke;
    }
    // An address literal is no server name (SNI); the certificate is checked against it all the same.
    if (!isAddressLiteral(entry.host))
        gnutls_server_name_set(session, GNUTLS_NAME_DNS, host.constData(), static_cast<size_t>(host.size()));
    gnutls_session_set_verify_cert(session, host.constData(), 0);
    gnutls_transport_set_int(session, fd.get());

    const Deadline tlsDeadline = deadline.step(client.tlsTimeoutMs);
    int rc;
    do {
        gnutls_handshake_set_timeout(session, static_cast<unsigned>(std::max(1, tlsDeadline.msLeft(60000))));
        rc = gnutls_handshake(session);
    } while (rc < 0 && !gnutls_error_is_fatal(rc) && tlsDeadline.msLeft(60000) > 0);
    if (rc < 0) {
        if (rc == GNUTLS_E_CERTIFICATE_VERIFICATION_ERROR || rc == GNUTLS_E_CERTIFICATE_ERROR)
            ke.failure = certificateFailure(gnutls_session_get_verify_cert_status(session));
        else
            ke.failure = NtsFailure::KeNoAnswer;
        ke.detail = QString::fromUtf8(gnutls_strerror(rc));
        return ke;
    }
    gnutls_datum_t selected{};
    if (gnutls_alpn_get_selected_protocol(session, &selected) < 0 || selected.size != sizeof alpn - 1
        || std::memcmp(selected.data, alpn, selected.size) != 0) {
        ke.failure = NtsFailure::KeNoAnswer;
        ke.detail = QStringLiteral("ALPN");
        return ke;
    }

    const QByteArray request = nts::keRequest();
    for (qsizetype sent = 0; sent < request.size();) {
        const ssize_t n = gnutls_record_send(session, request.constData() + sent, static_cast<size_t>(request.size() - sent));
        if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED)
            continue;
        if (n < 0) {
            ke.failure = NtsFailure::KeNoAnswer;
            ke.detail = QString::fromUtf8(gnutls_strerror(static_cast<int>(n)));
            return ke;
        }
        sent += n;
    }

    QByteArray received;
    nts::KeAnswer answer;
    for (;;) {
        const int left = tlsDeadline.msLeft(60000);
        if (left <= 0) {
            ke.failure = NtsFailure::KeNoAnswer;
            return ke;
        }
        gnutls_record_set_timeout(session, static_cast<unsigned>(left));
        char buffer[4096];
        const ssize_t n = gnutls_record_recv(session, buffer, sizeof buffer);
        if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED)
            continue;
        if (n == GNUTLS_E_TIMEDOUT) {
            ke.failure = NtsFailure::KeNoAnswer;
            return ke;
        }
        if (n == 0 || n == GNUTLS_E_PREMATURE_TERMINATION) {
            // Closed before the end of message.
            ke.failure = NtsFailure::KeBadAnswer;
            return ke;
        }
        if (n < 0) {
            ke.failure = NtsFailure::KeNoAnswer;
            ke.detail = QString::fromUtf8(gnutls_strerror(static_cast<int>(n)));
            return ke;
        }
        received.append(buffer, n);
        answer = nts::parseKeAnswer(received);
        if (answer.status != nts::KeAnswer::Status::Incomplete)
            break;
    }
    switch (answer.status) {
    case nts::KeAnswer::Status::Complete: break;
    case nts::KeAnswer::Status::Refused:
        ke.failure = NtsFailure::KeRefused;
        ke.errorCode = answer.errorCode;
        return ke;
    case nts::KeAnswer::Status::NoCookie: ke.failure = NtsFailure::NoCookie; return ke;
    default:
        ke.failure = NtsFailure::KeBadAnswer;
        ke.detail = answer.detail;
        return ke;
    }

    // The keys for NTPv4 (protocol 0) with AES-SIV-CMAC-256 (15); the last byte picks the direction.
    static const char label[] = "EXPORTER-network-time-security";
    char context[5] = {0, 0, 0, static_cast<char>(nts::kAeadAesSivCmac256), 0};
    ke.c2s.resize(32);
    ke.s2c.resize(32);
    if (gnutls_prf_rfc5705(session, sizeof label - 1, label, sizeof context, context, 32, ke.c2s.data()) < 0
        || (context[4] = 1, gnutls_prf_rfc5705(session, sizeof label - 1, label, sizeof context, context, 32,
                                               ke.s2c.data()))
            < 0) {
        ke.failure = NtsFailure::KeBadAnswer;
        ke.detail = QStringLiteral("exporter");
        return ke;
    }
    gnutls_record_set_timeout(session, 0);
    ke.cookie = answer.cookies.first();

    // NTP goes where the server says, else to the address of the key exchange.
    const uint16_t port = answer.port > 0 ? static_cast<uint16_t>(answer.port) : 123;
    if (!answer.server.isEmpty()) {
        std::vector<net::Address> ntp;
        const int rc2 = net::resolve(answer.server.toStdString(), std::to_string(port), SOCK_DGRAM,
                                     deadline.step(client.lookupTimeoutMs), ntp);
        if (net::isNameNotFound(rc2)) {
            ke.failure = NtsFailure::NtpNameNotFound;
            ke.detail = answer.server;
            return ke;
        }
        if (rc2 != 0) {
            ke.failure = NtsFailure::NameLookupFailed;
            ke.detail = rc2 == EAI_AGAIN ? QStringLiteral("der Namensdienst antwortet nicht")
                                         : QString::fromLocal8Bit(::gai_strerror(rc2));
            return ke;
        }
        ke.ntp = ntp.front();
    } else {
        ke.ntp = peer;
        ke.ntp.setPort(port);
    }
    return ke;
}

enum class NtpStep { Accepted, Nak, NoAnswer, NotAuthenticated };

NtpStep ntpExchange(const KeResult &ke, const Deadline &deadline, double &replyTime)
{
    Fd fd(::socket(ke.ntp.family(), SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
    if (fd.get() < 0 || ::connect(fd.get(), ke.ntp.get(), ke.ntp.length) != 0)
        return NtpStep::NoAnswer;
    const nts::NtsRequest request = nts::newRequest(ke.c2s, ke.cookie);
    if (request.datagram.isEmpty()
        || ::send(fd.get(), request.datagram.constData(), static_cast<size_t>(request.datagram.size()), 0) < 0)
        return NtpStep::NoAnswer;
    bool sawForgery = false;
    QByteArray buffer(65536, '\0');
    for (;;) {
        pollfd p{fd.get(), POLLIN, 0};
        const int ready = ::poll(&p, 1, deadline.msLeft(60000));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        const ssize_t n = ::recv(fd.get(), buffer.data(), static_cast<size_t>(buffer.size()), 0);
        if (n < 0) {
            // Port unreachable ends the wait at once; nothing else will come.
            if (errno == EINTR || errno == EAGAIN)
                continue;
            break;
        }
        const QByteArray datagram = buffer.left(n);
        switch (nts::checkReply(datagram, request, ke.s2c)) {
        case nts::ReplyVerdict::Accepted: {
            // Decoded at once: the caller takes the offset right after this returns.
            uint32_t seconds, fraction;
            std::memcpy(&seconds, datagram.constData() + 40, 4);
            std::memcpy(&fraction, datagram.constData() + 44, 4);
            replyTime = DecodeTimestamp(seconds, fraction);
            return NtpStep::Accepted;
        }
        case nts::ReplyVerdict::Nak: return NtpStep::Nak;
        case nts::ReplyVerdict::NotAuthenticated: sawForgery = true; break;
        case nts::ReplyVerdict::NotOurs: break;
        }
    }
    return sawForgery ? NtpStep::NotAuthenticated : NtpStep::NoAnswer;
}

} // namespace

NtsOutcome NtsClient::query(const ServerEntry &entry) const
{
    NtsOutcome outcome;
    if (!entry.valid || entry.host.isEmpty()) {
        outcome.failure = NtsFailure::NameNotFound;
        return outcome;
    }
    const Deadline deadline(totalTimeoutMs);
    // A NAK gets one fresh key exchange and one more try; cookies are never kept.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const KeResult ke = keyExchange(*this, entry, deadline);
        if (ke.failure != NtsFailure::None) {
            outcome.failure = ke.failure;
            outcome.errorCode = ke.errorCode;
            outcome.detail = ke.detail;
            return outcome;
        }
        switch (ntpExchange(ke, deadline.step(ntpTimeoutMs), outcome.replyTime)) {
        case NtpStep::Accepted:
            outcome.ok = true;
            return outcome;
        case NtpStep::NoAnswer: outcome.failure = NtsFailure::NoNtpAnswer; return outcome;
        case NtpStep::NotAuthenticated: outcome.failure = NtsFailure::NotAuthenticated; return outcome;
        case NtpStep::Nak: outcome.failure = NtsFailure::CookieRejected; break;
        }
    }
    return outcome;
}
