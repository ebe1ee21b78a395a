// The one NTP exchange both paths share, with an authentication of the test's own:
// which datagram ends the wait, which failure is told when none does, and which
// address gets which request.
#include "sntp/Net.h"
#include "sntp/NtpExchange.h"
#include "support/FakeNtpServer.h"
#include "support/LoopbackSocket.h"
#include "support/Namespace.h"
#include "support/Timing.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using Verdict = NtpAuthentication::Verdict;

// The request for address i is 48 bytes naming i; a reply's first byte says what
// the authentication makes of it.
class ScriptedAuthentication : public NtpAuthentication {
public:
    size_t withoutRequest = SIZE_MAX; // the address for which no request can be made

    QByteArray request(size_t index) override
    {
        if (index == withoutRequest)
            return {};
        QByteArray request(48, '\0');
        request[0] = 'Q';
        request[1] = static_cast<char>('0' + index);
        return request;
    }
    Verdict check(size_t index, const QByteArray &datagram) override
    {
        checked.push_back(index);
        switch (datagram.isEmpty() ? 0 : datagram[0]) {
        case 'A': return Verdict::Answer;
        case 'R': return Verdict::Refused;
        case 'N': return Verdict::Nak;
        default: return Verdict::Ignored;
        }
    }
    std::vector<size_t> checked;
};

QByteArray datagram(char kind) { return QByteArray(1, kind) + QByteArray(47, 'x'); }

net::Address address(const char *host, uint16_t port)
{
    std::vector<net::Address> found;
    EXPECT_EQ(net::resolve(host, std::to_string(port), SOCK_DGRAM, net::Deadline(3000), found), 0) << host;
    return found.empty() ? net::Address{} : found.front();
}

constexpr int kTimeoutMs = 1000;

struct ReplyCase {
    const char *name;
    std::vector<char> replies; // sent in this order, 100 ms apart
    bool answered;
    QueryFailure failure; // when not answered
    friend void PrintTo(const ReplyCase &c, std::ostream *os) { *os << c.name; }
};

class ExchangeReplies : public ::testing::TestWithParam<ReplyCase> {};

// Only the answer ends the wait; without it the exchange waits out its time and
// then tells the worst it saw: a NAK before a refused reply before silence.
TEST_P(ExchangeReplies, OnlyTheAnswerEndsTheWait)
{
    const ReplyCase &c = GetParam();
    FakeNtpServer server;
    std::vector<FakeNtpServer::Answer> answers;
    for (const char kind : c.replies)
        answers.push_back({datagram(kind), answers.empty() ? 0 : 100, false, false});
    server.setAnswers(answers);
    ScriptedAuthentication authentication;
    QByteArray buffer;
    NtpExchange exchange(authentication, buffer);
    const auto start = Clock::now();
    EXPECT_EQ(exchange.run({address("127.0.0.1", server.port())}, net::Deadline(kTimeoutMs), 1000), c.answered);
    const long long took = msSince(start);
    if (c.answered) {
        EXPECT_EQ(exchange.answer(), datagram('A'));
        EXPECT_GT(exchange.arrivalUs(), 0);
    } else {
        EXPECT_EQ(exchange.failure(), c.failure);
        EXPECT_GE(took, kTimeoutMs);
    }
    EXPECT_EQ(server.receivedCount(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExchangeReplies,
    ::testing::Values(ReplyCase{"Answer", {'A'}, true, QueryFailure::None},
                      ReplyCase{"IgnoredThenAnswer", {'I', 'A'}, true, QueryFailure::None},
                      ReplyCase{"RefusedThenAnswer", {'R', 'A'}, true, QueryFailure::None},
                      ReplyCase{"NakThenAnswer", {'N', 'A'}, true, QueryFailure::None},
                      ReplyCase{"Silent", {}, false, QueryFailure::NoAnswer},
                      ReplyCase{"IgnoredIsNoReplyAtAll", {'I', 'I'}, false, QueryFailure::NoAnswer},
                      ReplyCase{"Refused", {'I', 'R'}, false, QueryFailure::BadReply},
                      ReplyCase{"NakOutweighsARefusal", {'R', 'N', 'R'}, false, QueryFailure::CookieRejected}),
    [](const auto &info) { return std::string(info.param.name); });

// Each address gets the request made for it; one that refuses (port unreachable),
// or for which no request can be made, has the next asked at once.
TEST(ExchangeAddresses, EachGetsItsOwnRequestAndARefusalMovesOnAtOnce)
{
    struct Case {
        const char *name;
        bool firstRefuses;
        bool firstWithoutRequest;
    };
    for (const Case &c : {Case{"refused", true, false}, Case{"no request", false, true}}) {
        SCOPED_TRACE(c.name);
        FakeNtpServer first, second;
        first.setSilent();
        second.setReply(datagram('A'));
        ScriptedAuthentication authentication;
        if (c.firstWithoutRequest)
            authentication.withoutRequest = 0;
        QByteArray buffer;
        NtpExchange exchange(authentication, buffer);
        const auto start = Clock::now();
        ASSERT_TRUE(exchange.run({address("127.0.0.1", c.firstRefuses ? closedPort() : first.port()),
                                  address("127.0.0.1", second.port())},
                                 net::Deadline(5000), 3000));
        EXPECT_LT(msSince(start), 2000) << "waited for the first address";
        EXPECT_EQ(first.receivedCount(), 0u);
        const auto got = second.received();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].data.left(2), QByteArray("Q1"));
        EXPECT_EQ(authentication.checked, std::vector<size_t>{1});
    }
}

// A late answer from the first address still counts once the second is asked.
TEST(ExchangeAddresses, FirstAddressStillAnswersAfterTheNextIsAsked)
{
    FakeNtpServer first, second;
    first.setAnswers({{datagram('A'), 1500, false, false}});
    second.setSilent();
    ScriptedAuthentication authentication;
    QByteArray buffer;
    NtpExchange exchange(authentication, buffer);
    ASSERT_TRUE(exchange.run({address("127.0.0.1", first.port()), address("127.0.0.1", second.port())},
                             net::Deadline(5000), 100));
    ASSERT_TRUE(second.waitForRequests(1, 5000)) << "the second address was never asked";
    EXPECT_EQ(second.received()[0].data.left(2), QByteArray("Q1"));
    EXPECT_EQ(authentication.checked, std::vector<size_t>{0});
}

// No address can be sent to for want of a route: no network, at once. One that can
// makes any silence the server's.
TEST(ExchangeAddresses, NoRouteToAnyAddressIsNoNetwork)
{
    ASSERT_TRUE(insideUserNamespace()) << "run through tests/support/sandbox.sh";
    FakeNtpServer server;
    server.setSilent();
    for (const bool reachable : {false, true}) {
        SCOPED_TRACE(reachable ? "one reachable" : "none reachable");
        std::vector<net::Address> addresses{address("192.0.2.1", 123), address("2001:db8::5", 123)};
        if (reachable)
            addresses.push_back(address("127.0.0.1", server.port()));
        ScriptedAuthentication authentication;
        QByteArray buffer;
        NtpExchange exchange(authentication, buffer);
        const auto start = Clock::now();
        EXPECT_FALSE(exchange.run(addresses, net::Deadline(reachable ? 300 : 3000), 1000));
        EXPECT_EQ(exchange.failure(), reachable ? QueryFailure::NoAnswer : QueryFailure::NoNetwork);
        if (!reachable) {
            EXPECT_LT(msSince(start), 1500);
        }
    }
}

} // namespace
