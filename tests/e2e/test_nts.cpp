// NTS end to end: the built program against chronyd serving NTS on loopback, with a
// test CA made at test time as the only authority the program trusts.
#include "support/ProgramRun.h"
#include "support/Chrony.h"
#include "support/FakeNtpServer.h"
#include "support/HostileNts.h"
#include "support/TestPki.h"

#include <QDir>
#include <QFile>
#include <arpa/inet.h>
#include <atomic>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

const auto caseName = [](const auto &info) { return std::string(info.param.name); };

// Passes datagrams between the program and chronyd, flipping one byte of every
// reply: the reply altered on the way.
class FlippingRelay {
public:
    ~FlippingRelay() { stop(); }
    bool start(const char *listenAddress, uint16_t upstreamPort)
    {
        m_listen = boundSocket(listenAddress, 123);
        m_upstream = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(upstreamPort);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_listen < 0 || m_upstream < 0
            || ::connect(m_upstream, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0)
            return false;
        m_thread = std::thread([this] { run(); });
        return true;
    }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        for (int fd : {m_listen, m_upstream})
            if (fd >= 0)
                ::close(fd);
        m_listen = m_upstream = -1;
    }
    int flipped() const { return m_flipped; }

private:
    static int boundSocket(const char *address, uint16_t port)
    {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        ::inet_pton(AF_INET, address, &a.sin_addr);
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    void run()
    {
        sockaddr_in client{};
        socklen_t clientLength = 0;
        char buffer[65536];
        while (!m_stop) {
            pollfd p[2] = {{m_listen, POLLIN, 0}, {m_upstream, POLLIN, 0}};
            if (::poll(p, 2, 100) <= 0)
                continue;
            if (p[0].revents & POLLIN) {
                clientLength = sizeof client;
                const ssize_t n = ::recvfrom(m_listen, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&client),
                                             &clientLength);
                if (n > 0)
                    ::send(m_upstream, buffer, static_cast<size_t>(n), 0);
            }
            if (p[1].revents & POLLIN) {
                const ssize_t n = ::recv(m_upstream, buffer, sizeof buffer, 0);
                if (n > 35 && clientLength > 0) {
                    buffer[35] ^= 0x01; // the receive timestamp
                    ::sendto(m_listen, buffer, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr *>(&client),
                             clientLength);
                    ++m_flipped;
                }
            }
        }
    }

    int m_listen = -1;
    int m_upstream = -1;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_flipped{0};
};

class Nts : public ::testing::Test {
protected:
    // Made once for all the cases of a test program.
    static void SetUpTestSuite() { s_pki = new TestPki; }
    static void TearDownTestSuite()
    {
        delete s_pki;
        s_pki = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(insideUserNamespace()) << "run through tests/support/sandbox.sh";
        ASSERT_TRUE(s_pki->made()) << "tests/support/nts-pki.sh failed: " << s_pki->error().toStdString();
        ASSERT_TRUE(quorvel.isValid());
        quorvel.trustStore = pki(QStringLiteral("store.crt"));
        quorvel.hostsLines = {QStringLiteral("127.0.0.1 localhost"), QStringLiteral("127.0.0.1 nts.test other.test"),
                              QStringLiteral("::1 ip6-localhost")};
    }
    static QString pki(const QString &file) { return s_pki->file(file); }

    // NTS-KE on ntsPort with the certificate named (server, other, future); ntpServer
    // names another NTP server in the answer.
    static QString ntsConfig(const QString &cert, int ntsPort = 4460, const QString &ntpServer = {})
    {
        QString text = QStringLiteral("ntsservercert %1\nntsserverkey %2\nntsport %3\n")
                           .arg(pki(cert + QStringLiteral(".crt")), pki(cert + QStringLiteral(".key")))
                           .arg(ntsPort);
        if (!ntpServer.isEmpty())
            text += QStringLiteral("ntsntpserver %1\n").arg(ntpServer);
        return text;
    }
    void startChrony(Chrony &server, const QString &config)
    {
        server.ipv6Address = QStringLiteral("::1");
        server.extraConfig = config;
        ASSERT_TRUE(server.start()) << server.errorString().toStdString();
    }
    RunResult update(const QString &entry)
    {
        quorvel.writeIni(("[Einstellungen]\nsn=1\nln=0\n[snlist]\nnr=1\nnr1=" + entry + "\n").toUtf8());
        return quorvel.run({QStringLiteral("/a"), QStringLiteral("/s")});
    }

    static inline TestPki *s_pki = nullptr;
    Chrony chrony;
    ProgramRun quorvel;
};

struct SetCase {
    const char *name;
    const char *entry;
    const char *cert = "server";
};
void PrintTo(const SetCase &c, std::ostream *os) { *os << c.name; }

class NtsSets : public Nts, public ::testing::WithParamInterface<SetCase> {};

TEST_P(NtsSets, TheClockFromAnAuthenticatedReply)
{
    startChrony(chrony, ntsConfig(QString::fromLatin1(GetParam().cert)));
    const RunResult r = update(QString::fromLatin1(GetParam().entry));
    ASSERT_TRUE(r.endedByItself) << r.describe();
    EXPECT_EQ(r.exitCode, 0) << r.describe() << chrony.log().toStdString();
    const std::vector<ClockCall> calls = quorvel.clockCalls();
    ASSERT_EQ(calls.size(), 1u) << r.describe();
    EXPECT_GE(calls[0].unixMs(), r.startedUnixMs - 1000);
    EXPECT_LE(calls[0].unixMs(), r.endedUnixMs + 1000);
}

INSTANTIATE_TEST_SUITE_P(Entries, NtsSets,
                         ::testing::Values(SetCase{"Name", "nts://nts.test"}, SetCase{"NameAndPort", "nts://nts.test:4460"},
                                           SetCase{"IPv4Literal", "nts://127.0.0.1"},
                                           SetCase{"IPv6LiteralInBrackets", "nts://[::1]:4460"},
                                           // The authority is found by the intermediate's issuer.
                                           SetCase{"ChainThroughAnIntermediate", "nts://nts.test", "chained"}),
                         caseName);

// Refused before any time is taken: each says why, naming the entry, and nothing is
// asked without NTS although chronyd serves plain NTP on the same address.
struct RefusedCase {
    const char *name;
    const char *cert; // empty: chronyd without NTS
    const char *entry;
    const char *says;
    const char *ntpServer = ""; // named in the key exchange's answer
    const char *neverSays = nullptr; // advice the message must not give
};
void PrintTo(const RefusedCase &c, std::ostream *os) { *os << c.name; }

class NtsRefuses : public Nts, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(NtsRefuses, WithItsMessage)
{
    const RefusedCase &c = GetParam();
    startChrony(chrony, *c.cert ? ntsConfig(QString::fromLatin1(c.cert), 4460, QString::fromLatin1(c.ntpServer))
                                : QString());
    const RunResult r = update(QString::fromLatin1(c.entry));
    ASSERT_TRUE(r.endedByItself) << r.describe();
    EXPECT_EQ(r.exitCode, 1) << r.describe();
    EXPECT_TRUE(r.standardError.startsWith(QStringLiteral("quorvel: ")));
    EXPECT_TRUE(r.standardError.contains(QString::fromLatin1(c.entry))) << r.describe();
    EXPECT_TRUE(r.standardError.contains(QString::fromUtf8(c.says))) << r.describe();
    if (c.neverSays) {
        EXPECT_FALSE(r.standardError.contains(QString::fromUtf8(c.neverSays))) << r.describe();
    }
    EXPECT_TRUE(quorvel.clockCalls().empty());
    EXPECT_LT(r.endedUnixMs - r.startedUnixMs, 15000);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, NtsRefuses,
    ::testing::Values(
        RefusedCase{"NameNotInTheCertificate", "server", "nts://other.test", "gilt für einen anderen Namen"},
        RefusedCase{"CertificateFromAnotherCa", "other", "nts://nts.test", "nicht vertrauenswürdig"},
        // Found by its name, the trusted CA must still have made the signature.
        RefusedCase{"CaOfTheSameNameWithAnotherKey", "forged", "nts://nts.test", "nicht vertrauenswürdig"},
        // A clock far behind makes every certificate look not yet valid: set it once without NTS.
        RefusedCase{"CertificateNotYetValid", "future", "nts://nts.test",
                    "ist noch nicht gültig. Vielleicht geht die Uhr dieses Computers weit nach. Stellen Sie sie "
                    "dann zuerst einmal nach einem gewöhnlichen Server (ohne \"nts://\")"},
        // An expired certificate is what someone holding an old key shows: no way round NTS.
        RefusedCase{"CertificateExpired", "expired", "nts://nts.test", "ist abgelaufen", "", "ohne \"nts://\""},
        RefusedCase{"ServerWithoutNtsKe", "", "nts://nts.test", "abgewiesen oder nicht beantwortet"},
        // Nothing listens there: port unreachable ends the wait at once.
        RefusedCase{"NtpServerNotAnswering", "server", "nts://nts.test", "nicht geantwortet", "127.0.0.4"},
        // The sandbox has no name server: the look-up fails without an answer.
        RefusedCase{"NameNotFound", "server", "nts://no-such-host.invalid", "wurde nicht gefunden"}),
    caseName);

// The key exchange names a second chronyd as NTP server, whose keys differ: it
// cannot read the cookie and answers with a NAK, also after the fresh key exchange.
TEST_F(Nts, CookieTheServerDoesNotKnowTakesTheNakPathTwice)
{
    startChrony(chrony, ntsConfig(QStringLiteral("server"), 4460, QStringLiteral("127.0.0.2")));
    Chrony other;
    other.address = QStringLiteral("127.0.0.2");
    other.extraConfig = ntsConfig(QStringLiteral("server"), 4461);
    ASSERT_TRUE(other.start()) << other.errorString().toStdString();
    const RunResult r = update(QStringLiteral("nts://nts.test"));
    ASSERT_TRUE(r.endedByItself) << r.describe();
    EXPECT_EQ(r.exitCode, 1) << r.describe();
    EXPECT_TRUE(r.standardError.contains(QStringLiteral("zweimal zurückgewiesen"))) << r.describe();
    EXPECT_TRUE(quorvel.clockCalls().empty());
}

TEST_F(Nts, ReplyAlteredOnTheWayIsRefused)
{
    FlippingRelay relay;
    ASSERT_TRUE(relay.start("127.0.0.3", 123));
    startChrony(chrony, ntsConfig(QStringLiteral("server"), 4460, QStringLiteral("127.0.0.3")));
    const RunResult r = update(QStringLiteral("nts://nts.test"));
    ASSERT_TRUE(r.endedByItself) << r.describe();
    EXPECT_EQ(r.exitCode, 1) << r.describe();
    EXPECT_GE(relay.flipped(), 1) << "the reply never passed the relay";
    EXPECT_TRUE(r.standardError.contains(QStringLiteral("Echtheitsprüfung nicht bestanden"))) << r.describe();
    EXPECT_TRUE(quorvel.clockCalls().empty());
}

// A server that misbehaves, on 192.0.2.1: an address of no special kind, reached
// through a local route on loopback but no address of an interface, so that the
// rules for where NTP may go apply to it as to any server out on the network. Each
// case ends with the program's own message, in time, and sets the clock only from
// an authenticated reply that passes every check.
using Ke = HostileNtsServer::KeMode;
using Ntp = HostileNtsServer::NtpMode;

// The whole update ends within 14 s; the rest is room for a loaded machine.
constexpr long long kWithinDeadlineMs = 14000 + 3000;

// A UDP socket that must get nothing: a service on this computer or its network
// that a redirect could aim at.
class Bystander {
public:
    explicit Bystander(const char *address, uint16_t port)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (m_fd >= 0 && (::inet_pton(AF_INET, address, &a.sin_addr) != 1
                          || ::bind(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~Bystander()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool bound() const { return m_fd >= 0; }
    // Datagrams queued now. On loopback a datagram is queued by the time its send returns.
    int queued() const
    {
        int count = 0;
        char buffer[2048];
        while (::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT) >= 0)
            ++count;
        return count;
    }

private:
    int m_fd = -1;
};

struct HostileCase {
    const char *name;
    HostileNtsServer::Behaviour server;
    const char *says; // part of the message; empty: the clock is set from the server's time
    // A bystander bound here, on the port of server.ntpPort, that must get no datagram.
    const char *bystander = nullptr;
};
void PrintTo(const HostileCase &c, std::ostream *os) { *os << c.name; }

class NtsHostile : public Nts, public ::testing::WithParamInterface<HostileCase> {
protected:
    void SetUp() override
    {
        Nts::SetUp();
        // 192.0.2.0/24 and 10.1.2.0/24 reached on loopback as networks out there; 198.51.100.9
        // an address of this computer's own.
        ASSERT_EQ(std::system("ip route add local 192.0.2.0/24 dev lo && ip route add local 10.1.2.0/24 dev lo"
                              " && ip addr add 198.51.100.9/32 dev lo"),
                  0);
        // ntp.test: first an address where nothing listens, then the server.
        quorvel.hostsLines = {QStringLiteral("127.0.0.1 localhost"), QStringLiteral("192.0.2.1 nts.test"),
                              QStringLiteral("192.0.2.2 ntp.test"), QStringLiteral("192.0.2.1 ntp.test")};
    }
};

TEST_P(NtsHostile, EndsInTimeWithItsMessage)
{
    const HostileCase &c = GetParam();
    HostileNtsServer server(s_pki->path(), QStringLiteral("192.0.2.1"), c.server);
    ASSERT_TRUE(server.start()) << server.errorString().toStdString();
    std::unique_ptr<Bystander> bystander;
    if (c.bystander) {
        bystander = std::make_unique<Bystander>(c.bystander, static_cast<uint16_t>(c.server.ntpPort));
        ASSERT_TRUE(bystander->bound()) << c.bystander;
    }
    const RunResult r = update(QStringLiteral("nts://nts.test"));
    ASSERT_TRUE(r.endedByItself) << r.describe();
    EXPECT_LE(r.endedUnixMs - r.startedUnixMs, kWithinDeadlineMs) << r.describe();
    if (bystander) {
        EXPECT_EQ(bystander->queued(), 0) << "the request went to " << c.bystander;
    }
    const std::vector<ClockCall> calls = quorvel.clockCalls();
    if (!*c.says) {
        EXPECT_EQ(r.exitCode, 0) << r.describe();
        ASSERT_EQ(calls.size(), 1u) << r.describe();
        // The server's time, moved on by the local time between its reply and the setting.
        const long long from = c.server.fixedUnixMs ? c.server.fixedUnixMs
                                                    : r.startedUnixMs + HostileNtsServer::kOffsetSeconds * 1000;
        EXPECT_GE(calls[0].unixMs(), from - 1000);
        EXPECT_LE(calls[0].unixMs(), from + (r.endedUnixMs - r.startedUnixMs) + 1000);
        EXPECT_TRUE(server.waitForCloseNotify(5000)) << "the key exchange ended without close_notify";
        return;
    }
    EXPECT_EQ(r.exitCode, 1) << r.describe();
    EXPECT_TRUE(r.standardError.startsWith(QStringLiteral("quorvel: "))) << r.describe();
    EXPECT_TRUE(r.standardError.contains(QStringLiteral("nts://nts.test"))) << r.describe();
    EXPECT_TRUE(r.standardError.contains(QString::fromUtf8(c.says))) << r.describe();
    EXPECT_LT(r.standardError.size(), 600) << r.describe();
    EXPECT_TRUE(calls.empty()) << r.describe();
}

// The longest name a key exchange may name, all placeholders, and the message's part
// that shows it: quoted, cut after 64 characters, and nothing in it filled in.
QByteArray placeholderName() { return QByteArray("%1%3").repeated(64).left(255); }
const char kPlaceholdersShown[] = "auf \"%1%3%1%3%1%3%1%3%1%3%1%3%1%3%1%3%1%3%1%3%1%3%1%3%1%3%1%3%1%3%1%3...\" (Port 123), "
                                  "dorthin fragt Quorvel nicht: eine Adresse mit Zonenangabe";

// The key exchange names an NTP server whose look-up the resolver never answers (as
// resolv.conf stands, glibc would wait a minute): the update gives up on the name after
// its look-up time, and the program's end waits for no look-up.
TEST_F(Nts, NtpServerWhoseLookUpNeverEndsHoldsNeitherTheUpdateNorTheEnd)
{
    ASSERT_EQ(std::system("ip addr add 192.0.2.1/32 dev lo"), 0);
    FakeNtpServer resolver(53);
    resolver.setSilent();
    quorvel.hostsLines = {QStringLiteral("127.0.0.1 localhost"), QStringLiteral("192.0.2.1 nts.test")};
    quorvel.resolvConfLines = {QStringLiteral("nameserver 127.0.0.1"), QStringLiteral("options timeout:30 attempts:2")};
    HostileNtsServer server(s_pki->path(), QStringLiteral("192.0.2.1"), {.ntpServer = "ntp-silent.test"});
    ASSERT_TRUE(server.start()) << server.errorString().toStdString();
    const RunResult r = update(QStringLiteral("nts://nts.test"));
    ASSERT_TRUE(r.endedByItself) << r.describe();
    EXPECT_LE(r.endedUnixMs - r.startedUnixMs, kWithinDeadlineMs) << r.describe();
    EXPECT_EQ(r.exitCode, 1) << r.describe();
    EXPECT_TRUE(r.standardError.contains(QStringLiteral("\"ntp-silent.test\""))) << r.describe();
    EXPECT_TRUE(resolver.waitForRequests(1, 5000)) << "the resolver was never asked";
    EXPECT_TRUE(quorvel.clockCalls().empty());
}

const char kNoKeyExchange[] = "abgewiesen oder nicht beantwortet";
const char kNotNtsKe[] = "spricht kein NTS-KE (TLS 1.3, ntske/1)";

INSTANTIATE_TEST_SUITE_P(
    Servers, NtsHostile,
    ::testing::Values(
        HostileCase{"Honest", {}, ""},
        // After the seconds word wrapped: NTP era 1.
        HostileCase{"TimeIn2040", {.fixedUnixMs = 2222121600000 /* 2040-06-01 */}, ""},
        // A byte a second: GnuTLS would start its time-out again with each one.
        HostileCase{"SlowHandshake", {.ke = Ke::SlowHandshake}, kNoKeyExchange},
        HostileCase{"SlowRecord", {.ke = Ke::SlowRecord}, kNoKeyExchange},
        // Our next write meets a closed connection: an error to handle, never SIGPIPE.
        HostileCase{"ClosedAfterItsHandshake", {.ke = Ke::CloseAfterHandshake}, kNoKeyExchange},
        HostileCase{"AuthenticatedKissOfDeath", {.ntp = Ntp::Kiss, .kissCode = "RATE"}, "Kiss-o'-Death \"RATE\""},
        HostileCase{"AuthenticatedKissOfDeathInit", {.ntp = Ntp::Kiss, .kissCode = "INIT"},
                    "noch nicht synchronisiert"},
        HostileCase{"AuthenticatedLeapIndicator3", {.ntp = Ntp::Unsynchronised}, "selbst nicht synchronisiert"},
        HostileCase{"AuthenticatedZeroTime", {.ntp = Ntp::ZeroTime}, "Sendezeit 0"},
        HostileCase{"AuthenticatedTimeBeforeTheBuild", {.fixedUnixMs = 1546300800000 /* 2019-01-01 */},
                    "hat eine Zeit gesendet, die nicht stimmen kann: 01.01.2019 00:00:00 UTC liegt vor dem Tag, an dem "
                    "dieses Programm erstellt wurde"},
        // Anyone can send these: the wait goes on for the authenticated reply.
        HostileCase{"NakThenGoodReply", {.ntp = Ntp::NakThenGood}, ""},
        HostileCase{"UnauthenticatedKissThenGoodReply", {.ntp = Ntp::UnauthenticatedKissThenGood}, ""},
        // Authenticated, but answering another request: the good reply after it counts.
        HostileCase{"OriginOffInTheSecondsThenGoodReply", {.ntp = Ntp::OriginOffInSecondsThenGood}, ""},
        HostileCase{"OriginOffInTheFractionThenGoodReply", {.ntp = Ntp::OriginOffInFractionThenGood}, ""},
        HostileCase{"RedirectToLoopback", {.ntpServer = "127.0.0.1"}, "auf \"127.0.0.1\" (Port 123), dorthin fragt "
                    "Quorvel nicht: eine Adresse dieses Computers; dorthin darf nur ein Server verweisen, der selbst "
                    "auf diesem Computer läuft"},
        // Services of this computer and of its network, listening on the port named.
        HostileCase{"RedirectToAPrivateNetwork", {.ntpServer = "10.1.2.3", .ntpPort = 5353},
                    "eine Adresse eines privaten Netzes (10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16 oder fc00::/7); "
                    "dorthin darf nur ein Server verweisen, der selbst in einem privaten Netz steht",
                    "10.1.2.3"},
        HostileCase{"RedirectToAnAddressOfThisComputer", {.ntpServer = "198.51.100.9", .ntpPort = 5353},
                    "eine Adresse dieses Computers", "0.0.0.0"},
        HostileCase{"RedirectToPort7", {.ntpPort = 7},
                    "(Port 7), dorthin fragt Quorvel nicht: ein Port, der keinem Zeitdienst gehört"},
        HostileCase{"RedirectWithZoneIdentifier", {.ntpServer = "fe80::1%lo"}, "Zonenangabe"},
        HostileCase{"RedirectToANameOfPlaceholders", {.ntpServer = placeholderName()}, kPlaceholdersShown},
        // Not "no network": the unattended run would repeat the key exchange for a minute.
        HostileCase{"RedirectToUnresolvableName", {.ntpServer = "ntp-nowhere.test"}, "\"ntp-nowhere.test\""},
        HostileCase{"RedirectToNameWhoseFirstAddressIsDead", {.ntpServer = "ntp.test"}, ""},
        HostileCase{"ClientOnlyCertificate", {.certificate = QStringLiteral("clientonly")}, "nicht für TLS-Server"},
        HostileCase{"Tls12Only", {.ke = Ke::Tls12Only}, kNotNtsKe},
        // Took the connection and the hello, and closed it without a byte: no NTS-KE there.
        HostileCase{"Tls12OnlyClosingWithoutAWord", {.ke = Ke::Tls12OnlyClosing}, kNotNtsKe},
        HostileCase{"NoAlpn", {.ke = Ke::NoAlpn}, kNotNtsKe},
        HostileCase{"OtherAlpnOnly", {.ke = Ke::OtherAlpn}, kNotNtsKe}),
    caseName);

// A TCP port whose connect hangs: its listener's queue is full, so the kernel drops
// every further SYN, as a firewall that drops packets would.
class HangingPort {
public:
    HangingPort(const char *address, uint16_t port)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        ::inet_pton(AF_INET, address, &a.sin_addr);
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        m_filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const auto *to = reinterpret_cast<const sockaddr *>(&a);
        // Backlog 0 holds one connection, which is never taken: the filler's.
        m_ready = m_listener >= 0 && m_filler >= 0 && ::bind(m_listener, to, sizeof a) == 0
            && ::listen(m_listener, 0) == 0 && ::connect(m_filler, to, sizeof a) == 0;
    }
    ~HangingPort()
    {
        for (const int fd : {m_filler, m_listener})
            if (fd >= 0)
                ::close(fd);
    }
    HangingPort(const HangingPort &) = delete;
    HangingPort &operator=(const HangingPort &) = delete;
    bool ready() const { return m_ready; }

private:
    int m_listener = -1;
    int m_filler = -1;
    bool m_ready = false;
};

class NtsStretched : public Nts {
protected:
    void SetUp() override
    {
        Nts::SetUp();
        ASSERT_EQ(std::system("ip addr add 192.0.2.1/32 dev lo && ip addr add 192.0.2.11/32 dev lo && "
                              "ip addr add 192.0.2.12/32 dev lo && ip addr add 192.0.2.13/32 dev lo"),
                  0);
        // The system gives them in this order: the three that hang, then the server.
        quorvel.hostsLines = {QStringLiteral("127.0.0.1 localhost"), QStringLiteral("192.0.2.11 nts.test"),
                              QStringLiteral("192.0.2.12 nts.test"), QStringLiteral("192.0.2.13 nts.test"),
                              QStringLiteral("192.0.2.1 nts.test")};
    }
};

// The key exchange's name has three addresses whose connect hangs (3 s each) before
// the server's, which answers the key exchange after 2.5 s and NTP only with NAKs:
// the NAK wait ends when the 14 s are spent. The run says that the server refused,
// starts no second key exchange with no time left, and never takes the spent time
// for a missing network to wait a minute for.
TEST_F(NtsStretched, NakWhenTheTimeIsSpentIsReportedNotWaitedOn)
{
    const HangingPort hanging[] = {{"192.0.2.11", 4460}, {"192.0.2.12", 4460}, {"192.0.2.13", 4460}};
    for (const HangingPort &port : hanging)
        ASSERT_TRUE(port.ready());
    HostileNtsServer server(s_pki->path(), QStringLiteral("192.0.2.1"),
                            {.ntp = Ntp::Nak, .keAnswerAfterMs = 2500});
    ASSERT_TRUE(server.start()) << server.errorString().toStdString();
    const RunResult r = update(QStringLiteral("nts://nts.test"));
    ASSERT_TRUE(r.endedByItself) << r.describe();
    EXPECT_EQ(r.exitCode, 1) << r.describe();
    EXPECT_LE(r.endedUnixMs - r.startedUnixMs, kWithinDeadlineMs) << r.describe();
    EXPECT_EQ(server.keConnections(), 1) << r.describe();
    EXPECT_GE(server.ntpRequests(), 1) << r.describe();
    EXPECT_EQ(r.standardError,
              QStringLiteral("quorvel: Der Server nts://nts.test hat die gesicherte Zeitanfrage zurückgewiesen "
                             "(NTS-NAK), und für einen zweiten Schlüsselaustausch reichte die Zeit nicht. Bitte "
                             "versuchen Sie es später erneut oder wählen Sie einen anderen Server.\n"))
        << r.describe();
    EXPECT_TRUE(quorvel.clockCalls().empty());
}

} // namespace
