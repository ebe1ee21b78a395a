#include "support/HostileNts.h"

#include "sntp/NtsAead.h"
#include "sntp/NtsKeRecords.h"
#include "sntp/NtsPacket.h"

#include <QDateTime>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Mode = HostileNtsServer::KeMode;

constexpr char kNtsAlpn[] = "ntske/1";
constexpr char kOtherAlpn[] = "http/1.1";
constexpr char kExporterLabel[] = "EXPORTER-network-time-security";
constexpr uint32_t kUnixToNtp = 2208988800u;

int bound(const QString &address, uint16_t port, int type, QString &error)
{
    sockaddr_storage storage{};
    socklen_t length = 0;
    auto &v4 = reinterpret_cast<sockaddr_in &>(storage);
    auto &v6 = reinterpret_cast<sockaddr_in6 &>(storage);
    const QByteArray text = address.toLatin1();
    if (::inet_pton(AF_INET, text.constData(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        length = sizeof v4;
    } else if (::inet_pton(AF_INET6, text.constData(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        length = sizeof v6;
    } else {
        error = QStringLiteral("not an address: ") + address;
        return -1;
    }
    const int fd = ::socket(storage.ss_family, type | SOCK_CLOEXEC, 0);
    const int on = 1;
    if (fd >= 0)
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr *>(&storage), length) != 0
        || (type == SOCK_STREAM && ::listen(fd, 8) != 0)) {
        error = QStringLiteral("%1 port %2: %3").arg(address).arg(port)
                    .arg(QString::fromLocal8Bit(std::strerror(errno)));
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

// Waits up to 100 ms for fd; the loops around it look at the stop flag in between.
bool readable(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 100) > 0;
}

QByteArray randomBytes(int size)
{
    QByteArray out(size, '\0');
    gnutls_rnd(GNUTLS_RND_NONCE, out.data(), static_cast<size_t>(size));
    return out;
}

void putWord32(QByteArray &bytes, int at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>(value >> (24 - 8 * i));
}

// The server's time as an NTP timestamp, moved on by aheadMs: the seconds word wraps in
// 2036 (era 1).
QByteArray serverTime(int64_t fixedUnixMs, int64_t aheadMs = 0)
{
    const int64_t ms = aheadMs + (fixedUnixMs ? fixedUnixMs
                                              : QDateTime::currentMSecsSinceEpoch()
                                                    + HostileNtsServer::kOffsetSeconds * 1000);
    QByteArray t(8, '\0');
    putWord32(t, 0, static_cast<uint32_t>(ms / 1000 + kUnixToNtp));
    putWord32(t, 4, static_cast<uint32_t>((static_cast<uint64_t>(ms % 1000) << 32) / 1000));
    return t;
}

// The bodies of the request's unique identifier and cookie fields.
bool readRequest(const QByteArray &request, QByteArray &uniqueId, QByteArray &cookie)
{
    for (qsizetype at = nts::kNtpHeaderSize; at + 4 <= request.size();) {
        const uint16_t type = nts::word(request, at);
        const qsizetype length = nts::word(request, at + 2);
        if (length < 4 || at + length > request.size())
            return false;
        if (type == nts::kFieldUniqueId)
            uniqueId = request.mid(at + 4, length - 4);
        else if (type == nts::kFieldCookie)
            cookie = request.mid(at + 4, length - 4);
        at += length;
    }
    return request.size() >= nts::kNtpHeaderSize && !uniqueId.isEmpty() && !cookie.isEmpty();
}

// One key-exchange connection: its socket and what it does to the client.
struct Connection {
    std::function<bool(int)> pause;
    const std::atomic<bool> *stop;
    int fd;
    Mode mode;
    int byteEveryMs;
    bool trickle = false;
    bool flightSent = false;
};

ssize_t connectionPush(gnutls_transport_ptr_t context, const void *data, size_t size)
{
    auto *c = static_cast<Connection *>(context);
    if (c->trickle) {
        if (!c->pause(c->byteEveryMs)) {
            errno = EPIPE;
            return -1;
        }
        size = 1;
    }
    const ssize_t sent = ::send(c->fd, data, size, MSG_NOSIGNAL);
    c->flightSent = c->flightSent || sent > 0;
    return sent;
}

ssize_t connectionPull(gnutls_transport_ptr_t context, void *data, size_t size)
{
    auto *c = static_cast<Connection *>(context);
    if (c->mode == Mode::CloseAfterHandshake && c->flightSent) {
        // The client's answer to our flight is never read: it meets a closed socket.
        ::close(c->fd);
        c->fd = -1;
        errno = ECONNRESET;
        return -1;
    }
    while (!*c->stop) {
        if (readable(c->fd))
            return ::recv(c->fd, data, size, 0);
    }
    errno = ECONNRESET;
    return -1;
}

int connectionPullTimeout(gnutls_transport_ptr_t context, unsigned int ms)
{
    auto *c = static_cast<Connection *>(context);
    pollfd p{c->fd, POLLIN, 0};
    return ::poll(&p, 1, ms == GNUTLS_INDEFINITE_TIMEOUT ? 100 : static_cast<int>(std::min(ms, 100u)));
}

} // namespace

HostileNtsServer::HostileNtsServer(const QString &pkiDir, const QString &address, const Behaviour &behaviour)
    : m_pki(pkiDir)
    , m_address(address)
    , m_behaviour(behaviour)
{
}

HostileNtsServer::~HostileNtsServer()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    for (std::thread *t : {&m_keThread, &m_ntpThread})
        if (t->joinable())
            t->join();
    for (int fd : {m_keFd, m_ntpFd})
        if (fd >= 0)
            ::close(fd);
    if (m_credentials)
        gnutls_certificate_free_credentials(static_cast<gnutls_certificate_credentials_t>(m_credentials));
}

bool HostileNtsServer::pause(int ms)
{
    std::unique_lock lock(m_mutex);
    return !m_changed.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stop.load(); });
}

bool HostileNtsServer::waitForCloseNotify(int timeoutMs)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_closeNotifies > 0; });
}

bool HostileNtsServer::start()
{
    gnutls_certificate_credentials_t credentials = nullptr;
    const QByteArray cert = (m_pki + QLatin1Char('/') + m_behaviour.certificate + QStringLiteral(".crt")).toLocal8Bit();
    const QByteArray key = (m_pki + QLatin1Char('/') + m_behaviour.certificate + QStringLiteral(".key")).toLocal8Bit();
    if (gnutls_certificate_allocate_credentials(&credentials) < 0)
        return m_error = QStringLiteral("no credentials"), false;
    m_credentials = credentials;
    const int rc = gnutls_certificate_set_x509_key_file(credentials, cert.constData(), key.constData(),
                                                        GNUTLS_X509_FMT_PEM);
    if (rc < 0)
        return m_error = QStringLiteral("%1: %2").arg(QString::fromLocal8Bit(cert),
                                                      QString::fromUtf8(gnutls_strerror(rc))),
               false;
    m_keFd = bound(m_address, 4460, SOCK_STREAM, m_error);
    m_ntpFd = m_keFd < 0 ? -1 : bound(m_address, 123, SOCK_DGRAM, m_error);
    if (m_ntpFd < 0)
        return false;
    m_keThread = std::thread([this] { serveKe(); });
    m_ntpThread = std::thread([this] { serveNtp(); });
    return true;
}

void HostileNtsServer::serveKe()
{
    while (!m_stop) {
        if (!readable(m_keFd))
            continue;
        const int fd = ::accept4(m_keFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        ++m_keConnections;
        serveOneKe(fd);
    }
}

void HostileNtsServer::serveOneKe(int fd)
{
    Connection c{[this](int ms) { return pause(ms); }, &m_stop, fd, m_behaviour.ke, m_behaviour.byteEveryMs};
    c.trickle = c.mode == Mode::SlowHandshake;
    gnutls_session_t session = nullptr;
    gnutls_init(&session, GNUTLS_SERVER | GNUTLS_NO_SIGNAL);
    const char *versions = c.mode == Mode::Tls12Only || c.mode == Mode::Tls12OnlyClosing
                               ? "NORMAL:-VERS-ALL:+VERS-TLS1.2"
                               : "NORMAL:-VERS-ALL:+VERS-TLS1.3";
    gnutls_priority_set_direct(session, versions, nullptr);
    gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, m_credentials);
    if (c.mode != Mode::NoAlpn) {
        const char *name = c.mode == Mode::OtherAlpn ? kOtherAlpn : kNtsAlpn;
        gnutls_datum_t protocol{reinterpret_cast<unsigned char *>(const_cast<char *>(name)),
                                static_cast<unsigned>(std::strlen(name))};
        gnutls_alpn_set_protocols(session, &protocol, 1, GNUTLS_ALPN_MANDATORY);
    }
    gnutls_transport_set_ptr(session, &c);
    gnutls_transport_set_push_function(session, connectionPush);
    gnutls_transport_set_pull_function(session, connectionPull);
    gnutls_transport_set_pull_timeout_function(session, connectionPullTimeout);

    int rc;
    do {
        rc = gnutls_handshake(session);
    } while (rc < 0 && !gnutls_error_is_fatal(rc) && !m_stop);
    // As most servers do: the client learns why (no common version, no common ALPN).
    if (rc < 0 && c.fd >= 0 && c.mode != Mode::Tls12OnlyClosing)
        gnutls_alert_send_appropriate(session, rc);
    QByteArray request;
    while (rc >= 0 && !request.endsWith(QByteArray("\x80\x00\x00\x00", 4)) && request.size() < 4096) {
        char buffer[4096];
        const ssize_t n = gnutls_record_recv(session, buffer, sizeof buffer);
        if (n <= 0 && (n == 0 || gnutls_error_is_fatal(static_cast<int>(n)) || m_stop))
            rc = -1;
        else if (n > 0)
            request.append(buffer, n);
    }
    Keys keys;
    keys.c2s.resize(32);
    keys.s2c.resize(32);
    char context[5] = {0, 0, 0, static_cast<char>(nts::kAeadAesSivCmac256), 0};
    if (rc >= 0) {
        gnutls_prf_rfc5705(session, sizeof kExporterLabel - 1, kExporterLabel, 5, context, 32, keys.c2s.data());
        context[4] = 1;
        gnutls_prf_rfc5705(session, sizeof kExporterLabel - 1, kExporterLabel, 5, context, 32, keys.s2c.data());
        const QByteArray answer = keAnswer(keys);
        if (m_behaviour.keAnswerAfterMs > 0)
            pause(m_behaviour.keAnswerAfterMs);
        c.trickle = c.mode == Mode::SlowRecord;
        for (qsizetype sent = 0; sent < answer.size() && !m_stop;) {
            const ssize_t n = gnutls_record_send(session, answer.constData() + sent,
                                                 static_cast<size_t>(answer.size() - sent));
            if (n < 0 && gnutls_error_is_fatal(static_cast<int>(n)))
                break;
            sent += std::max<ssize_t>(n, 0);
        }
        c.trickle = false;
        // The client's close_notify: gnutls_record_recv gives 0 for it alone.
        char rest[256];
        ssize_t n;
        do {
            n = gnutls_record_recv(session, rest, sizeof rest);
        } while (n > 0 || (n < 0 && !gnutls_error_is_fatal(static_cast<int>(n)) && !m_stop));
        if (n == 0) {
            const std::lock_guard lock(m_mutex);
            ++m_closeNotifies;
            m_changed.notify_all();
        }
        gnutls_bye(session, GNUTLS_SHUT_WR);
    }
    gnutls_deinit(session);
    if (c.fd >= 0)
        ::close(c.fd);
}

QByteArray HostileNtsServer::keAnswer(const Keys &keys)
{
    QByteArray answer = nts::keRecord(nts::kNextProtocol, QByteArray(2, '\0'), true)
        + nts::keRecord(nts::kAeadAlgorithm, QByteArray("\x00\x0f", 2), true);
    if (!m_behaviour.ntpServer.isEmpty())
        answer += nts::keRecord(nts::kServer, m_behaviour.ntpServer, true);
    if (m_behaviour.ntpPort >= 0) {
        QByteArray port;
        nts::appendWord(port, static_cast<uint16_t>(m_behaviour.ntpPort));
        answer += nts::keRecord(nts::kPort, port, true);
    }
    const std::lock_guard lock(m_mutex);
    for (int i = 0; i < 8; ++i) {
        const QByteArray cookie = randomBytes(64);
        m_cookies[cookie] = keys;
        answer += nts::keRecord(nts::kNewCookie, cookie, false);
    }
    return answer + nts::keRecord(nts::kEndOfMessage, {}, true);
}

QByteArray HostileNtsServer::reply(const QByteArray &request, NtpMode mode) const
{
    QByteArray uniqueId, cookie;
    if (!readRequest(request, uniqueId, cookie))
        return {};
    Keys keys;
    {
        const std::lock_guard lock(m_mutex);
        const auto known = m_cookies.find(cookie);
        if (known == m_cookies.end())
            return {};
        keys = known->second;
    }
    const bool nak = mode == NtpMode::NakThenGood || mode == NtpMode::Nak;
    const bool kiss = mode == NtpMode::Kiss || mode == NtpMode::UnauthenticatedKissThenGood;
    QByteArray packet(nts::kNtpHeaderSize, '\0');
    packet[0] = static_cast<char>((mode == NtpMode::Unsynchronised ? 3 : 0) << 6 | 4 << 3 | 4);
    packet[1] = static_cast<char>(nak || kiss ? 0 : 2);
    packet[2] = request[2];
    packet[3] = static_cast<char>(-20);
    const QByteArray referenceId = nak    ? QByteArray("NTSN")
                                   : kiss ? m_behaviour.kissCode.left(4)
                                          : QByteArray("\x7f\x7f\x01\x01", 4);
    packet.replace(12, 4, referenceId);
    const int flip = mode == NtpMode::OriginOffInSecondsThenGood    ? 3
                     : mode == NtpMode::OriginOffInFractionThenGood ? 7
                                                                    : -1;
    // A near miss carries a time a day ahead: taken, it would show in the clock.
    const QByteArray now = serverTime(m_behaviour.fixedUnixMs, flip >= 0 ? 86400000 : 0);
    packet.replace(16, 8, now);
    packet.replace(24, 8, request.mid(40, 8));
    if (flip >= 0)
        packet[24 + flip] = static_cast<char>(packet[24 + flip] ^ 0x01);
    packet.replace(32, 8, now);
    packet.replace(40, 8, mode == NtpMode::ZeroTime ? QByteArray(8, '\0') : now);
    packet += nts::extensionField(nts::kFieldUniqueId, uniqueId);
    if (nak || mode == NtpMode::UnauthenticatedKissThenGood)
        return packet;
    return packet
        + nts::authenticatorField(keys.s2c, randomBytes(16), packet,
                                  nts::extensionField(nts::kFieldCookie, randomBytes(64)));
}

void HostileNtsServer::serveNtp()
{
    QByteArray buffer(65536, '\0');
    while (!m_stop) {
        if (!readable(m_ntpFd))
            continue;
        sockaddr_storage from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = ::recvfrom(m_ntpFd, buffer.data(), static_cast<size_t>(buffer.size()), 0,
                                     reinterpret_cast<sockaddr *>(&from), &fromLength);
        if (n <= 0)
            continue;
        ++m_ntpRequests;
        const QByteArray request = buffer.left(n);
        const auto send = [&](const QByteArray &datagram) {
            m_lastSentUs = QDateTime::currentMSecsSinceEpoch() * 1000;
            if (!datagram.isEmpty())
                ::sendto(m_ntpFd, datagram.constData(), static_cast<size_t>(datagram.size()), 0,
                         reinterpret_cast<const sockaddr *>(&from), fromLength);
        };
        send(reply(request, m_behaviour.ntp));
        const NtpMode mode = m_behaviour.ntp;
        if (mode == NtpMode::NakThenGood || mode == NtpMode::UnauthenticatedKissThenGood
            || mode == NtpMode::OriginOffInSecondsThenGood || mode == NtpMode::OriginOffInFractionThenGood) {
            if (pause(100))
                send(reply(request, NtpMode::Good));
        }
    }
}
