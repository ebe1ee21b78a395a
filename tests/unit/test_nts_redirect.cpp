// Where the key exchange may send the NTP request: the kinds of address that reach
// this computer or the networks behind it, allowed only from a key-exchange server
// of the same kind.
#include "sntp/NtsRedirect.h"

#include "support/Namespace.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace {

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

using Kind = NtsAddressKind;

struct KindCase {
    const char *name;
    const char *to;
    const char *keServer;
    Kind kind;    // of to
    bool allowed; // from keServer
    std::vector<const char *> thisComputer = {};
};
void PrintTo(const KindCase &c, std::ostream *os) { *os << c.name; }

class NtsRedirectKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(NtsRedirectKinds, OnlyFromAServerOfTheSameKind)
{
    const KindCase &c = GetParam();
    std::vector<net::Address> own;
    for (const char *text : c.thisComputer)
        own.push_back(address(text, 0));
    EXPECT_EQ(static_cast<int>(nts::addressKind(address(c.to), own)), static_cast<int>(c.kind));
    EXPECT_EQ(nts::checkNtpAddress(address(c.to), address(c.keServer, 4460), own),
              c.allowed ? NtsRedirectRefusal::None : NtsRedirectRefusal::LocalAddress);
}

const char kInternet[] = "192.0.2.1";
const std::vector<const char *> kOwn = {"127.0.0.1", "::1", "198.51.100.9", "192.168.1.10", "2001:db8::9",
                                        "fe80::9"};

INSTANTIATE_TEST_SUITE_P(
    Addresses, NtsRedirectKinds,
    ::testing::Values(
        // The private networks, at their edges, and what lies just outside them.
        KindCase{"Ten", "10.1.2.3", kInternet, Kind::PrivateNetwork, false},
        KindCase{"TenTop", "10.255.255.254", kInternet, Kind::PrivateNetwork, false},
        KindCase{"JustBelowTen", "9.255.255.255", kInternet, Kind::Global, true},
        KindCase{"JustAboveTen", "11.0.0.1", kInternet, Kind::Global, true},
        KindCase{"OneSevenTwoSixteen", "172.16.0.1", kInternet, Kind::PrivateNetwork, false},
        KindCase{"OneSevenTwoThirtyOne", "172.31.255.254", kInternet, Kind::PrivateNetwork, false},
        KindCase{"OneSevenTwoFifteen", "172.15.255.254", kInternet, Kind::Global, true},
        KindCase{"OneSevenTwoThirtyTwo", "172.32.0.1", kInternet, Kind::Global, true},
        KindCase{"OneNineTwoOneSixEight", "192.168.0.1", kInternet, Kind::PrivateNetwork, false},
        KindCase{"OneNineTwoOneSixNine", "192.169.0.1", kInternet, Kind::Global, true},
        KindCase{"UniqueLocalFc", "fc00::1", kInternet, Kind::PrivateNetwork, false},
        KindCase{"UniqueLocalFd", "fd12:3456::1", kInternet, Kind::PrivateNetwork, false},
        KindCase{"JustBelowUniqueLocal", "fbff::1", kInternet, Kind::Global, true},
        KindCase{"MappedPrivate", "::ffff:10.1.2.3", "2001:db8::1", Kind::PrivateNetwork, false},
        // A provider's own network (carrier-grade NAT).
        KindCase{"Shared", "100.64.0.1", kInternet, Kind::SharedAddressSpace, false},
        KindCase{"SharedTop", "100.127.255.254", kInternet, Kind::SharedAddressSpace, false},
        KindCase{"JustBelowShared", "100.63.255.255", kInternet, Kind::Global, true},
        KindCase{"JustAboveShared", "100.128.0.1", kInternet, Kind::Global, true},
        // This computer's own addresses, whatever range they lie in.
        KindCase{"OwnAddress", "198.51.100.9", kInternet, Kind::ThisComputer, false, kOwn},
        KindCase{"OwnAddressIpv6", "2001:db8::9", kInternet, Kind::ThisComputer, false, kOwn},
        KindCase{"OwnAddressMapped", "::ffff:198.51.100.9", "2001:db8::1", Kind::ThisComputer, false, kOwn},
        KindCase{"OwnLinkLocal", "fe80::9", kInternet, Kind::ThisComputer, false, kOwn},
        KindCase{"AnotherAddressOfItsNetwork", "198.51.100.10", kInternet, Kind::Global, true, kOwn},
        // A server on the same private network may name another one there, not this computer.
        KindCase{"PrivateFromPrivate", "10.1.2.3", "192.168.5.5", Kind::PrivateNetwork, true, kOwn},
        KindCase{"UniqueLocalFromPrivate", "fd00::5", "10.0.0.1", Kind::PrivateNetwork, true},
        KindCase{"OwnPrivateAddressFromPrivate", "192.168.1.10", "192.168.1.20", Kind::ThisComputer, false, kOwn},
        KindCase{"SharedFromShared", "100.64.7.7", "100.100.1.1", Kind::SharedAddressSpace, true},
        KindCase{"PrivateFromShared", "192.168.1.1", "100.64.0.1", Kind::PrivateNetwork, false},
        KindCase{"SharedFromPrivate", "100.64.0.1", "192.168.1.1", Kind::SharedAddressSpace, false},
        KindCase{"GlobalFromPrivate", "198.51.100.7", "10.0.0.1", Kind::Global, true},
        // A server on this computer, under any of its addresses, may name any other of them.
        KindCase{"OwnFromLoopback", "198.51.100.9", "127.0.0.1", Kind::ThisComputer, true, kOwn},
        KindCase{"LoopbackFromOwn", "127.0.0.1", "198.51.100.9", Kind::ThisComputer, true, kOwn},
        KindCase{"OwnFromOwn", "2001:db8::9", "192.168.1.10", Kind::ThisComputer, true, kOwn},
        KindCase{"PrivateFromLoopback", "10.1.2.3", "127.0.0.1", Kind::PrivateNetwork, false, kOwn}),
    [](const auto &info) { return std::string(info.param.name); });

// The addresses of this computer are read as they are now: one added to an interface
// counts from then on.
TEST(NtsRedirectThisComputer, AnAddressAddedToAnInterfaceIsThisComputers)
{
    ASSERT_TRUE(insideUserNamespace()) << "run through tests/support/sandbox.sh";
    const net::Address v4 = address("198.51.100.9"), v6 = address("2001:db8::9");
    EXPECT_EQ(nts::addressKind(v4, nts::thisComputersAddresses()), Kind::Global);
    ASSERT_EQ(std::system("ip addr add 198.51.100.9/32 dev lo && ip -6 addr add 2001:db8::9/128 dev lo nodad"), 0);
    const std::vector<net::Address> own = nts::thisComputersAddresses();
    EXPECT_EQ(nts::addressKind(v4, own), Kind::ThisComputer);
    EXPECT_EQ(nts::addressKind(v6, own), Kind::ThisComputer);
    EXPECT_EQ(nts::addressKind(address("127.0.0.1"), own), Kind::ThisComputer);
    EXPECT_EQ(nts::addressKind(address("198.51.100.10"), own), Kind::Global);
    EXPECT_EQ(nts::checkNtpAddress(v4, address(kInternet), own), NtsRedirectRefusal::LocalAddress);
}

// The address rules by themselves, without this computer's own addresses.
const auto caseName = [](const auto &info) { return std::string(info.param.name); };
using namespace nts;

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
