#pragma once
// The NTS client: key exchange over TLS 1.3, then one authenticated NTPv4 request
// (RFC 8915). Blocking: run it off the event loop. Never falls back to plain SNTP.
// Returns codes (sntp/QueryOutcome.h); the words for them are the application's.
#include "sntp/QueryOutcome.h"
#include "sntp/ServerEntry.h"

class NtsClient {
public:
    // The whole exchange, both tries included, ends within this time.
    int totalTimeoutMs = 14000;
    int lookupTimeoutMs = 4000;  // each name look-up
    int connectTimeoutMs = 3000; // per address
    int tlsTimeoutMs = 5000;     // handshake and the records
    int ntpTimeoutMs = 3000;     // each NTP exchange, over every address of the server
    int nextAddressMs = 1000;    // an NTP address silent this long gets the next one asked

    QueryOutcome query(const ServerEntry &entry) const;
};
