#pragma once
// Where the key exchange may send the NTP request. The server names it, so a
// hostile one could aim our datagram, with its cookie, at a service of this
// computer or of the networks behind it: an address of such a kind is refused
// unless the key-exchange server is itself of that kind (a server on the same
// computer, or on the same private network, may name its own NTP server).
#include "sntp/Net.h"
#include "sntp/NtsClient.h"

#include <QString>
#include <vector>

namespace nts {

// NtsRedirectRefusal::None where the request may go.
NtsRedirectRefusal checkNtpPort(int port);
// A zone identifier ("fe80::1%eth0") means something only on this computer (RFC 8915, 4.1.7).
NtsRedirectRefusal checkNtpName(const QString &name);

// The kind of address, an IPv4-mapped IPv6 address as the IPv4 address it maps;
// thisComputer: the addresses of this computer's interfaces. Pure.
NtsAddressKind addressKind(const net::Address &address, const std::vector<net::Address> &thisComputer = {});
// to: one address of the NTP server; keServer: the address of the key exchange. Pure.
NtsRedirectRefusal checkNtpAddress(const net::Address &to, const net::Address &keServer,
                                   const std::vector<net::Address> &thisComputer = {});

// The addresses of this computer's interfaces, loopback's too (getifaddrs); empty when
// they cannot be read.
std::vector<net::Address> thisComputersAddresses();

} // namespace nts
