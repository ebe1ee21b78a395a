#pragma once
// Where the key exchange may send the NTP request. The server names it, so a
// hostile one could aim our datagram, with its cookie, at a service of this
// computer or its link: such an address is refused unless the key-exchange
// server is itself of that kind (a server on the same computer, say). Pure.
#include "sntp/Net.h"
#include "sntp/NtsClient.h"

#include <QString>

namespace nts {

// NtsRedirectRefusal::None where the request may go.
NtsRedirectRefusal checkNtpPort(int port);
// A zone identifier ("fe80::1%eth0") means something only on this computer (RFC 8915, 4.1.7).
NtsRedirectRefusal checkNtpName(const QString &name);
// to: one address of the NTP server; keServer: the address of the key exchange.
NtsRedirectRefusal checkNtpAddress(const net::Address &to, const net::Address &keServer);

} // namespace nts
