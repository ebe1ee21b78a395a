#include "sntp/NtsKeSession.h"

#include "sntp/NtsTransport.h"
#include "sntp/NtsTrust.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr char kAlpn[] = "ntske/1";
constexpr char kExporterLabel[] = "EXPORTER-network-time-security";
// TLS 1.3 only. With GNUTLS_KEY_SHARE_TOP the hello carries one key share, for the first
// group (secp256r1, which every TLS 1.3 server must take), not one of each kind.
constexpr char kPriorities[] = "NORMAL:-VERS-ALL:+VERS-TLS1.3";

bool isAddressLiteral(const QByteArray &host)
{
    in6_addr v6{};
    in_addr v4{};
    return ::inet_pton(AF_INET, host.constData(), &v4) == 1 || ::inet_pton(AF_INET6, host.constData(), &v6) == 1;
}

QueryFailure certificateFailure(unsigned status)
{
    if (status & (GNUTLS_CERT_SIGNER_NOT_FOUND | GNUTLS_CERT_SIGNER_NOT_CA | GNUTLS_CERT_REVOKED
                  | GNUTLS_CERT_INSECURE_ALGORITHM | GNUTLS_CERT_SIGNATURE_FAILURE))
        return QueryFailure::CertUntrusted;
    if (status & GNUTLS_CERT_UNEXPECTED_OWNER)
        return QueryFailure::CertWrongName;
    // Expired first: a certificate past its end is what someone holding an old key shows,
    // and nobody must be sent to take the time without NTS for it.
    if (status & GNUTLS_CERT_EXPIRED)
        return QueryFailure::CertExpired;
    if (status & GNUTLS_CERT_NOT_ACTIVATED)
        return QueryFailure::CertNotYetValid;
    if (status & GNUTLS_CERT_PURPOSE_MISMATCH)
        return QueryFailure::CertNotForServers;
    return QueryFailure::CertUntrusted;
}

// A handshake that failed because the server speaks no TLS 1.3 or no "ntske/1": it
// answered with another version, or said that it has nothing in common with us.
bool isNotNtsKe(gnutls_session_t session, int code)
{
    if (code == GNUTLS_E_UNSUPPORTED_VERSION_PACKET || code == GNUTLS_E_NO_APPLICATION_PROTOCOL)
        return true;
    if (code != GNUTLS_E_FATAL_ALERT_RECEIVED)
        return false;
    switch (gnutls_alert_get(session)) {
    case GNUTLS_A_PROTOCOL_VERSION:
    case GNUTLS_A_HANDSHAKE_FAILURE:
    case GNUTLS_A_INSUFFICIENT_SECURITY:
    case GNUTLS_A_NO_APPLICATION_PROTOCOL: return true;
    default: return false;
    }
}

} // namespace

struct NtsKeSession::Tls {
    nts::Transport transport;
    net::Address peer;
    gnutls_certificate_credentials_t credentials = nullptr;
    gnutls_session_t session = nullptr;
    // What the certificate is checked for; GnuTLS reads it during the handshake.
    QByteArray host;
    gnutls_typed_vdata_st checks[2]{};
    // What the check of the server's certificate found (GNUTLS_CERT_*), 0 when it passed.
    unsigned verifyStatus = 0;
    bool established = false;
    int lastError = 0;

    ~Tls()
    {
        // close_notify, within the deadline: a server waiting for it learns at once that we are done.
        if (established)
            untilDone([this] { return gnutls_bye(session, GNUTLS_SHUT_WR); });
        if (session)
            gnutls_deinit(session);
        if (credentials)
            gnutls_certificate_free_credentials(credentials);
        if (transport.fd >= 0)
            ::close(transport.fd);
    }

    // Repeats a GnuTLS call that asks to be repeated, never past the deadline.
    template<typename Call>
    ssize_t untilDone(Call call)
    {
        for (;;) {
            const ssize_t rc = call();
            if (rc != GNUTLS_E_AGAIN && rc != GNUTLS_E_INTERRUPTED)
                return rc;
            if (transport.deadline.expired())
                return GNUTLS_E_TIMEDOUT;
        }
    }

    ssize_t failed(ssize_t rc)
    {
        lastError = static_cast<int>(rc);
        return rc;
    }

    bool setUp(const QString &name)
    {
        host = name.toUtf8();
        if (gnutls_certificate_allocate_credentials(&credentials) < 0) {
            credentials = nullptr;
            return false;
        }
        // Checked in verifyPeer, against the system's trust store only.
        gnutls_certificate_set_verify_function(credentials, verifyPeer);
        if (gnutls_init(&session, GNUTLS_CLIENT | GNUTLS_NO_TICKETS | GNUTLS_NO_SIGNAL | GNUTLS_KEY_SHARE_TOP) < 0) {
            session = nullptr;
            return false;
        }
        gnutls_datum_t protocol{reinterpret_cast<unsigned char *>(const_cast<char *>(kAlpn)), sizeof kAlpn - 1};
        if (gnutls_priority_set_direct(session, kPriorities, nullptr) < 0
            || gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, credentials) < 0
            || gnutls_alpn_set_protocols(session, &protocol, 1, GNUTLS_ALPN_MANDATORY) < 0)
            return false;
        // An address literal is no server name (SNI); the certificate is checked against it all the same.
        if (!isAddressLiteral(host))
            gnutls_server_name_set(session, GNUTLS_NAME_DNS, host.constData(), static_cast<size_t>(host.size()));
        // The name, and the purpose: a certificate for TLS clients only is no server's.
        checks[0] = {GNUTLS_DT_DNS_HOSTNAME, reinterpret_cast<unsigned char *>(const_cast<char *>(host.constData())),
                     0};
        checks[1] = {GNUTLS_DT_KEY_PURPOSE_OID,
                     reinterpret_cast<unsigned char *>(const_cast<char *>(GNUTLS_KP_TLS_WWW_SERVER)), 0};
        gnutls_session_set_ptr(session, this);
        nts::useTransport(session, transport);
        return true;
    }

    static int verifyPeer(gnutls_session_t session)
    {
        return static_cast<Tls *>(gnutls_session_get_ptr(session))->verify();
    }

    // GnuTLS's own check of the peer's chain, against those of the system's authorities
    // that can end it: the authorities named as subject or issuer in the chain.
    int verify()
    {
        std::vector<QByteArray> names;
        unsigned count = 0;
        const gnutls_datum_t *chain = gnutls_certificate_get_peers(session, &count);
        for (unsigned i = 0; chain && i < count && i < 16; ++i) {
            gnutls_x509_crt_t crt = nullptr;
            if (gnutls_x509_crt_init(&crt) < 0)
                break;
            gnutls_datum_t subject{}, issuer{};
            if (gnutls_x509_crt_import(crt, &chain[i], GNUTLS_X509_FMT_DER) >= 0
                && gnutls_x509_crt_get_raw_dn(crt, &subject) >= 0
                && gnutls_x509_crt_get_raw_issuer_dn(crt, &issuer) >= 0) {
                names.emplace_back(reinterpret_cast<const char *>(subject.data), static_cast<qsizetype>(subject.size));
                names.emplace_back(reinterpret_cast<const char *>(issuer.data), static_cast<qsizetype>(issuer.size));
            }
            // Copies, ours to free.
            gnutls_free(subject.data);
            gnutls_free(issuer.data);
            gnutls_x509_crt_deinit(crt);
        }
        std::vector<QByteArray> candidates;
        if (ntsCertificatesNamingInFile(ntsSystemTrustFile(), names, candidates)) {
            gnutls_x509_trust_list_t authorities = nullptr;
            if (gnutls_x509_trust_list_init(&authorities, 0) < 0) {
                verifyStatus = GNUTLS_CERT_INVALID | GNUTLS_CERT_SIGNER_NOT_FOUND;
                return -1;
            }
            for (const QByteArray &der : candidates) {
                gnutls_x509_crt_t crt = nullptr;
                if (gnutls_x509_crt_init(&crt) < 0)
                    continue;
                const gnutls_datum_t data{reinterpret_cast<unsigned char *>(const_cast<char *>(der.constData())),
                                          static_cast<unsigned>(der.size())};
                gnutls_datum_t subject{};
                // The name occurred somewhere in the certificate; it must be its subject.
                const bool named = gnutls_x509_crt_import(crt, &data, GNUTLS_X509_FMT_DER) >= 0
                    && gnutls_x509_crt_get_raw_dn(crt, &subject) >= 0
                    && std::any_of(names.begin(), names.end(), [&subject](const QByteArray &name) {
                           return static_cast<unsigned>(name.size()) == subject.size
                               && std::memcmp(name.constData(), subject.data, subject.size) == 0;
                       });
                gnutls_free(subject.data);
                // The list takes the certificate over.
                if (!named || gnutls_x509_trust_list_add_cas(authorities, &crt, 1, 0) != 1)
                    gnutls_x509_crt_deinit(crt);
            }
            gnutls_certificate_set_trust_list(credentials, authorities, 0);
        } else {
            // A system whose store is elsewhere: GnuTLS's own idea of it, all of it.
            gnutls_certificate_set_x509_system_trust(credentials);
        }
        unsigned status = 0;
        if (gnutls_certificate_verify_peers(session, checks, 2, &status) < 0)
            status |= GNUTLS_CERT_INVALID | GNUTLS_CERT_SIGNER_NOT_FOUND;
        verifyStatus = status;
        return status == 0 ? 0 : -1;
    }
};

NtsKeSession::NtsKeSession()
    : m_tls(std::make_unique<Tls>())
{
}

NtsKeSession::~NtsKeSession() = default;

const net::Address &NtsKeSession::peer() const { return m_tls->peer; }

QueryFailure NtsKeSession::connect(const std::vector<net::Address> &addresses, const net::Deadline &deadline,
                                   int perAddressMs)
{
    bool noWay = true;
    for (const net::Address &address : addresses) {
        const int fd = ::socket(address.family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
        if (fd < 0) {
            noWay = noWay && net::isNoNetworkError(errno);
            continue;
        }
        nts::Transport attempt{fd, deadline.step(perAddressMs)};
        int error = 0;
        socklen_t size = sizeof error;
        if (::connect(fd, address.get(), address.length) != 0
            && (errno != EINPROGRESS || !attempt.waitFor(POLLOUT)
                || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0)) {
            noWay = noWay && net::isNoNetworkError(error != 0 ? error : errno);
            ::close(fd);
            continue;
        }
        // The request is one small record: sent at once, not held back until the server's ACK.
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        m_tls->transport.fd = fd;
        m_tls->peer = address;
        return QueryFailure::None;
    }
    return noWay && !addresses.empty() ? QueryFailure::NoNetwork : QueryFailure::KeNoAnswer;
}

QueryFailure NtsKeSession::handshake(const QString &host, const net::Deadline &deadline)
{
    Tls &tls = *m_tls;
    tls.transport.deadline = deadline;
    if (tls.transport.fd < 0 || !tls.setUp(host))
        return QueryFailure::KeNoAnswer;
    const auto rc = static_cast<int>(tls.untilDone([&tls] { return gnutls_handshake(tls.session); }));
    if (rc < 0) {
        tls.failed(rc);
        if (rc == GNUTLS_E_CERTIFICATE_VERIFICATION_ERROR || rc == GNUTLS_E_CERTIFICATE_ERROR)
            return certificateFailure(tls.verifyStatus);
        // A server that took the connection and ended it on our hello without a byte of
        // TLS 1.3 (one that speaks only TLS 1.2 may) speaks no NTS-KE: it did not stay silent.
        if (tls.transport.endedByPeer && !tls.transport.heardFrom)
            return QueryFailure::KeNotNtsKe;
        return isNotNtsKe(tls.session, rc) ? QueryFailure::KeNotNtsKe : QueryFailure::KeNoAnswer;
    }
    tls.established = true;
    // A server that has no "ntske/1" may still finish the handshake without ALPN.
    gnutls_datum_t selected{};
    if (gnutls_alpn_get_selected_protocol(tls.session, &selected) < 0 || selected.size != sizeof kAlpn - 1
        || std::memcmp(selected.data, kAlpn, selected.size) != 0)
        return QueryFailure::KeNotNtsKe;
    return QueryFailure::None;
}

QueryFailure NtsKeSession::send(const QByteArray &bytes)
{
    Tls &tls = *m_tls;
    for (qsizetype sent = 0; sent < bytes.size();) {
        const ssize_t n = tls.untilDone([&] {
            return gnutls_record_send(tls.session, bytes.constData() + sent, static_cast<size_t>(bytes.size() - sent));
        });
        if (n < 0) {
            tls.failed(n);
            return QueryFailure::KeNoAnswer;
        }
        sent += n;
    }
    return QueryFailure::None;
}

long NtsKeSession::receive(QByteArray &into)
{
    Tls &tls = *m_tls;
    char buffer[16384];
    const ssize_t n = tls.untilDone([&] { return gnutls_record_recv(tls.session, buffer, sizeof buffer); });
    if (n > 0) {
        into.append(buffer, n);
        return static_cast<long>(n);
    }
    if (n == 0)
        return 0;
    tls.failed(n);
    // Closed without close_notify, or reset: ended by the server all the same.
    return n == GNUTLS_E_PREMATURE_TERMINATION || n == GNUTLS_E_PULL_ERROR ? 0 : -1;
}

bool NtsKeSession::exportKeys(uint16_t aeadAlgorithm, QByteArray &c2s, QByteArray &s2c) const
{
    // RFC 8915, section 5.1: protocol 0 (NTPv4), the algorithm, then 0 for the
    // client-to-server key and 1 for the other direction.
    char context[5] = {0, 0, static_cast<char>(aeadAlgorithm >> 8), static_cast<char>(aeadAlgorithm & 0xFF), 0};
    c2s.resize(32);
    s2c.resize(32);
    if (gnutls_prf_rfc5705(m_tls->session, sizeof kExporterLabel - 1, kExporterLabel, sizeof context, context, 32,
                           c2s.data())
        < 0)
        return false;
    context[4] = 1;
    return gnutls_prf_rfc5705(m_tls->session, sizeof kExporterLabel - 1, kExporterLabel, sizeof context, context, 32,
                              s2c.data())
        >= 0;
}

QString NtsKeSession::detail() const
{
    return m_tls->lastError < 0 ? QString::fromUtf8(gnutls_strerror(m_tls->lastError)) : QString();
}
