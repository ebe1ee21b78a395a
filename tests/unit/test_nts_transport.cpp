// The key exchange's transport: GnuTLS's waits, its own time-outs among them, end at
// the exchange's deadline.
#include "sntp/NtsTransport.h"
#include "support/Timing.h"

#include <atomic>
#include <chrono>
#include <gnutls/gnutls.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Two connected stream sockets; the far end writes one byte when asked, or once the
// test has waited far longer than any case should, so that a wait that ignores the
// deadline ends with data instead of hanging the suite.
class SocketPair {
public:
    SocketPair()
    {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
            near = fds[0];
            far = fds[1];
        }
        m_guard = std::thread([this] {
            const auto until = Clock::now() + std::chrono::seconds(4);
            while (!m_stop && Clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (!m_stop)
                write();
        });
    }
    ~SocketPair()
    {
        m_stop = true;
        m_guard.join();
        for (const int fd : {near, far})
            if (fd >= 0)
                ::close(fd);
    }
    void write() const { (void)::send(far, "x", 1, MSG_NOSIGNAL); }

    int near = -1;
    int far = -1;

private:
    std::atomic<bool> m_stop{false};
    std::thread m_guard;
};

struct PullTimeoutCase {
    const char *name;
    bool dataWaiting;
    unsigned ms;      // what GnuTLS asks for
    int deadlineMs;   // what is left of the exchange's time; below 0: passed
    int ready;        // the answer
    int minMs, maxMs; // how long it took
    friend void PrintTo(const PullTimeoutCase &c, std::ostream *os) { *os << c.name; }
};

class PullTimeout : public ::testing::TestWithParam<PullTimeoutCase> {};

TEST_P(PullTimeout, WaitsNoLongerThanAskedNorPastTheDeadline)
{
    const PullTimeoutCase &c = GetParam();
    SocketPair pair;
    ASSERT_GE(pair.near, 0);
    if (c.dataWaiting)
        pair.write();
    nts::Transport transport{pair.near, net::Deadline(c.deadlineMs)};
    const auto start = Clock::now();
    EXPECT_EQ(nts::transportPullTimeout(&transport, c.ms), c.ready);
    const long long took = msSince(start);
    EXPECT_GE(took, c.minMs);
    EXPECT_LT(took, c.maxMs);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PullTimeout,
    ::testing::Values(
        PullTimeoutCase{"DataWaiting", true, GNUTLS_INDEFINITE_TIMEOUT, 3000, 1, 0, 1000},
        PullTimeoutCase{"IndefiniteEndsAtTheDeadline", false, GNUTLS_INDEFINITE_TIMEOUT, 300, 0, 300, 3000},
        PullTimeoutCase{"LongerThanTheDeadlineEndsThere", false, 60000, 300, 0, 300, 3000},
        PullTimeoutCase{"ShorterThanTheDeadlineIsKept", false, 200, 10000, 0, 200, 3000},
        PullTimeoutCase{"ZeroLooksOnce", false, 0, 10000, 0, 0, 1000},
        PullTimeoutCase{"DeadlinePassedLooksOnce", false, GNUTLS_INDEFINITE_TIMEOUT, -1, 0, 0, 1000}),
    [](const auto &info) { return std::string(info.param.name); });

std::atomic<int> g_pullTimeoutCalls{0};
int countedPullTimeout(gnutls_transport_ptr_t context, unsigned int ms)
{
    ++g_pullTimeoutCalls;
    return nts::transportPullTimeout(context, ms);
}

// Where GnuTLS keeps a time-out of its own (here a minute for the handshake), it asks
// the pull time-out whether data comes; a server that never answers still ends the
// handshake at the exchange's deadline.
TEST(NtsTransportInGnuTls, HandshakeTimeOutOfGnuTlsEndsAtTheDeadline)
{
    SocketPair pair;
    ASSERT_GE(pair.near, 0);
    gnutls_certificate_credentials_t credentials = nullptr;
    ASSERT_EQ(gnutls_certificate_allocate_credentials(&credentials), 0);
    gnutls_session_t session = nullptr;
    ASSERT_EQ(gnutls_init(&session, GNUTLS_CLIENT | GNUTLS_NO_SIGNAL), 0);
    ASSERT_EQ(gnutls_priority_set_direct(session, "NORMAL:-VERS-ALL:+VERS-TLS1.3", nullptr), 0);
    ASSERT_EQ(gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, credentials), 0);
    nts::Transport transport{pair.near, net::Deadline(500)};
    nts::useTransport(session, transport);
    gnutls_transport_set_pull_timeout_function(session, countedPullTimeout);
    gnutls_handshake_set_timeout(session, 60000);
    g_pullTimeoutCalls = 0;

    const auto start = Clock::now();
    int rc;
    do {
        rc = gnutls_handshake(session);
    } while (rc == GNUTLS_E_INTERRUPTED || (rc == GNUTLS_E_AGAIN && !transport.deadline.expired()));
    const long long took = msSince(start);
    gnutls_deinit(session);
    gnutls_certificate_free_credentials(credentials);

    EXPECT_LT(rc, 0);
    EXPECT_GE(g_pullTimeoutCalls, 1) << "GnuTLS never asked the pull time-out";
    EXPECT_GE(took, 450);
    EXPECT_LT(took, 3000) << "the handshake outlived the deadline";
}

} // namespace
