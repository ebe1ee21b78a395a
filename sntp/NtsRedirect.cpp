#include "sntp/NtsRedirect.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>

namespace nts {
namespace {

enum class Scope { Global, Loopback, Unspecified, LinkLocal, Multicast, Broadcast };

Scope scopeOfIpv4(uint32_t address)
{
    if ((address >> 24) == 127)
        return Scope::Loopback;
    if ((address >> 24) == 0)
        return Scope::Unspecified;
    if ((address >> 16) == 0xA9FE) // 169.254/16
        return Scope::LinkLocal;
    if ((address >> 28) == 0xE) // 224/4
        return Scope::Multicast;
    if (address == 0xFFFFFFFF)
        return Scope::Broadcast;
    return Scope::Global;
}

Scope scopeOf(const net::Address &address)
{
    if (address.family() == AF_INET)
        return scopeOfIpv4(ntohl(reinterpret_cast<const sockaddr_in &>(address.storage).sin_addr.s_addr));
    if (address.family() != AF_INET6)
        return Scope::Unspecified;
    const in6_addr &a = reinterpret_cast<const sockaddr_in6 &>(address.storage).sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&a)) {
        uint32_t v4;
        std::memcpy(&v4, &a.s6_addr[12], 4);
        return scopeOfIpv4(ntohl(v4));
    }
    if (IN6_IS_ADDR_LOOPBACK(&a))
        return Scope::Loopback;
    if (IN6_IS_ADDR_UNSPECIFIED(&a))
        return Scope::Unspecified;
    if (IN6_IS_ADDR_LINKLOCAL(&a))
        return Scope::LinkLocal;
    if (IN6_IS_ADDR_MULTICAST(&a))
        return Scope::Multicast;
    return Scope::Global;
}

} // namespace

NtsRedirectRefusal checkNtpPort(int port)
{
    return port == 123 || (port >= 1024 && port <= 65535) ? NtsRedirectRefusal::None : NtsRedirectRefusal::Port;
}

NtsRedirectRefusal checkNtpName(const QString &name)
{
    return name.contains(QLatin1Char('%')) ? NtsRedirectRefusal::ZoneIdentifier : NtsRedirectRefusal::None;
}

NtsRedirectRefusal checkNtpAddress(const net::Address &to, const net::Address &keServer)
{
    const Scope scope = scopeOf(to);
    return scope == Scope::Global || scope == scopeOf(keServer) ? NtsRedirectRefusal::None
                                                                : NtsRedirectRefusal::LocalAddress;
}

} // namespace nts
