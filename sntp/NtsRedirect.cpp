/*
 * Decides whether a port, name or address given for the NTP server may be used. Addresses are
 * first reduced to a form without port in which a mapped IPv4 address equals the plain one, then
 * sorted into kinds by range. checkNtpAddress compares the kind of the target with that of the
 * key-exchange server, using the interface list that thisComputersAddresses gathers.
 */
#include "sntp/NtsRedirect.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <ifaddrs.h>
#include <netinet/in.h>

namespace nts {
namespace {

// An address without its port; an IPv4-mapped IPv6 address as its IPv4 address.
struct Ip {
    // Stays AF_UNSPEC for an address that is neither IPv4 nor IPv6; addressKind reports that as
    // Unspecified.
    int family = AF_UNSPEC;
    uint32_t v4 = 0; // host order
    in6_addr v6{};

    bool operator==(const Ip &other) const
    {
        if (family != other.family)
            return false;
        return family == AF_INET ? v4 == other.v4 : std::memcmp(&v6, &other.v6, sizeof v6) == 0;
    }
};

Ip ipOf(const net::Address &address)
{
    Ip ip;
    if (address.family() == AF_INET) {
        ip.family = AF_INET;
        ip.v4 = ntohl(reinterpret_cast<const sockaddr_in &>(address.storage).sin_addr.s_addr);
    } else if (address.family() == AF_INET6) {
        const in6_addr &a = reinterpret_cast<const sockaddr_in6 &>(address.storage).sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&a)) {
            uint32_t v4;
            std::memcpy(&v4, &a.s6_addr[12], 4);
            ip.family = AF_INET;
            ip.v4 = ntohl(v4);
        } else {
            ip.family = AF_INET6;
            ip.v6 = a;
        }
    }
    return ip;
}

bool inV4(uint32_t address, uint32_t network, int prefix)
{
    const uint32_t mask = prefix == 0 ? 0 : ~uint32_t(0) << (32 - prefix);
    return (address & mask) == network;
}

NtsAddressKind kindOfV4(uint32_t a)
{
    if (inV4(a, 0x00000000, 8))
        return NtsAddressKind::Unspecified;
    if (inV4(a, 0xA9FE0000, 16)) // 169.254/16
        return NtsAddressKind::LinkLocal;
    if (inV4(a, 0xE0000000, 4)) // 224/4
        return NtsAddressKind::Multicast;
    // Not caught by the multicast test, whose range ends at 239.255.255.255.
    if (a == 0xFFFFFFFF)
        return NtsAddressKind::Broadcast;
    if (inV4(a, 0x0A000000, 8) || inV4(a, 0xAC100000, 12) || inV4(a, 0xC0A80000, 16)) // RFC 1918
        return NtsAddressKind::PrivateNetwork;
    if (inV4(a, 0x64400000, 10)) // RFC 6598
        return NtsAddressKind::SharedAddressSpace;
    return NtsAddressKind::Global;
}

NtsAddressKind kindOfV6(const in6_addr &a)
{
    if (IN6_IS_ADDR_UNSPECIFIED(&a))
        return NtsAddressKind::Unspecified;
    if (IN6_IS_ADDR_LINKLOCAL(&a))
        return NtsAddressKind::LinkLocal;
    if (IN6_IS_ADDR_MULTICAST(&a))
        return NtsAddressKind::Multicast;
    if ((a.s6_addr[0] & 0xFE) == 0xFC) // fc00::/7, unique local (RFC 4193)
        return NtsAddressKind::PrivateNetwork;
    return NtsAddressKind::Global;
}

} // namespace

NtsRedirectRefusal checkNtpPort(int port)
{
    // 123 is the one port below 1024 that passes; 0, negative numbers and those above 65535 are
    // refused.
    return port == 123 || (port >= 1024 && port <= 65535) ? NtsRedirectRefusal::None : NtsRedirectRefusal::Port;
}

NtsRedirectRefusal checkNtpName(const QString &name)
{
    return name.contains(QLatin1Char('%')) ? NtsRedirectRefusal::ZoneIdentifier : NtsRedirectRefusal::None;
}

NtsAddressKind addressKind(const net::Address &address, const std::vector<net::Address> &thisComputer)
{
    const Ip ip = ipOf(address);
    if (ip.family == AF_UNSPEC)
        return NtsAddressKind::Unspecified;
    // This computer first: an address of its own is that, whatever range it lies in.
    if ((ip.family == AF_INET && inV4(ip.v4, 0x7F000000, 8)) || (ip.family == AF_INET6 && IN6_IS_ADDR_LOOPBACK(&ip.v6))
        || std::any_of(thisComputer.begin(), thisComputer.end(),
                       [&ip](const net::Address &own) { return ipOf(own) == ip; }))
        return NtsAddressKind::ThisComputer;
    return ip.family == AF_INET ? kindOfV4(ip.v4) : kindOfV6(ip.v6);
}

NtsRedirectRefusal checkNtpAddress(const net::Address &to, const net::Address &keServer,
                                   const std::vector<net::Address> &thisComputer)
{
    const NtsAddressKind kind = addressKind(to, thisComputer);
    return kind == NtsAddressKind::Global || kind == addressKind(keServer, thisComputer)
        ? NtsRedirectRefusal::None
        : NtsRedirectRefusal::LocalAddress;
}

std::vector<net::Address> thisComputersAddresses()
{
    std::vector<net::Address> addresses;
    ifaddrs *list = nullptr;
    // With an empty list addressKind still knows loopback as this computer, but no other address
    // of its interfaces.
    if (::getifaddrs(&list) != 0)
        return addresses;
    for (const ifaddrs *i = list; i; i = i->ifa_next) {
        // An interface can be listed without an address, so the pointer is tested before the
        // family is read.
        if (!i->ifa_addr || (i->ifa_addr->sa_family != AF_INET && i->ifa_addr->sa_family != AF_INET6))
            continue;
        net::Address a;
        a.length = i->ifa_addr->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        // Copied by the family's own size, since the list is freed before the return.
        std::memcpy(&a.storage, i->ifa_addr, a.length);
        addresses.push_back(a);
    }
    ::freeifaddrs(list);
    return addresses;
}

} // namespace nts
