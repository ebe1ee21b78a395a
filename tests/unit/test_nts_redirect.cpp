// Where the key exchange may send the NTP request.
#include "sntp/NtsRedirect.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <ostream>
#include <string>

namespace {

using namespace nts;

const auto caseName = [](const auto &info) { return std::string(info.param.name); };

net::Address address(const char *text, uint16_t port = 123)
{
    net::Address a;
    auto &v4 = reinterpret_cast<sockaddr_in &>(a.storage);
    auto &v6 = reinterpret_cast<sockaddr_in6 &>(a.storage);
    if (::inet_pton(AF_INET, text, &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        a.length = sizeof v4;
    } else {
        EXPECT_EQ(::inet_pton(AF_INET6, text, &v6.sin6_addr), 1) << text;
        v6.sin6_family = AF_INET6;
        a.length = sizeof v6;
    }
    a.setPort(port);
    return a;
}

struct RedirectCase {
    const char *name;
    const char *to;
    const char *keServer;
    NtsRedirectRefusal refusal;
};
void PrintTo(const RedirectCase &c, std::ostream *os) { *os << c.name; }

class NtsRedirect : public ::testing::TestWithParam<RedirectCase> {};

TEST_P(NtsRedirect, AddressOfTheNtpServer)
{
    EXPECT_EQ(static_cast<int>(checkNtpAddress(address(GetParam().to), address(GetParam().keServer))),
              static_cast<int>(GetParam().refusal));
}

constexpr auto kRefused = NtsRedirectRefusal::LocalAddress;
constexpr auto kAllowed = NtsRedirectRefusal::None;
INSTANTIATE_TEST_SUITE_P(
    Addresses, NtsRedirect,
    ::testing::Values(RedirectCase{"AnotherServer", "198.51.100.7", "192.0.2.1", kAllowed},
                      RedirectCase{"AnotherServerIpv6", "2001:db8::7", "192.0.2.1", kAllowed},
                      RedirectCase{"Loopback", "127.0.0.53", "192.0.2.1", kRefused},
                      RedirectCase{"LoopbackIpv6", "::1", "2001:db8::1", kRefused},
                      RedirectCase{"MappedLoopback", "::ffff:127.0.0.1", "2001:db8::1", kRefused},
                      RedirectCase{"Unspecified", "0.0.0.0", "192.0.2.1", kRefused},
                      RedirectCase{"UnspecifiedIpv6", "::", "2001:db8::1", kRefused},
                      RedirectCase{"LinkLocal", "169.254.1.1", "192.0.2.1", kRefused},
                      RedirectCase{"LinkLocalIpv6", "fe80::1", "2001:db8::1", kRefused},
                      RedirectCase{"Multicast", "224.0.1.1", "192.0.2.1", kRefused},
                      RedirectCase{"MulticastIpv6", "ff02::101", "2001:db8::1", kRefused},
                      RedirectCase{"Broadcast", "255.255.255.255", "192.0.2.1", kRefused},
                      // A server on this computer may name another address of it.
                      RedirectCase{"LoopbackFromLoopback", "127.0.0.2", "127.0.0.1", kAllowed},
                      RedirectCase{"MappedLoopbackFromLoopback", "::ffff:127.0.0.2", "::1", kAllowed},
                      RedirectCase{"LinkLocalFromLoopback", "fe80::1", "::1", kRefused}),
    caseName);

TEST(NtsRedirect, PortIsNtpsOrAnUnprivilegedOne)
{
    for (const int port : {123, 1024, 4123, 65535})
        EXPECT_EQ(checkNtpPort(port), kAllowed) << port;
    for (const int port : {7, 53, 122, 124, 1023})
        EXPECT_EQ(checkNtpPort(port), NtsRedirectRefusal::Port) << port;
}

TEST(NtsRedirect, NameWithAZoneIdentifierIsRefused)
{
    EXPECT_EQ(checkNtpName(QStringLiteral("fe80::1%lo")), NtsRedirectRefusal::ZoneIdentifier);
    EXPECT_EQ(checkNtpName(QStringLiteral("ntp.example")), kAllowed);
    EXPECT_EQ(checkNtpName(QString()), kAllowed);
}

} // namespace
