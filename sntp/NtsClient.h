#pragma once
// The NTS client: key exchange over TLS 1.3, then one authenticated NTPv4 request
// (RFC 8915). Blocking: run it off the event loop. Never falls back to plain SNTP.
#include "sntp/ServerEntry.h"

#include <QString>

enum class NtsFailure {
    None,
    NameNotFound,     // the server's name does not exist
    NameLookupFailed, // the resolver gave no answer or failed (detail says how)
    KeNoAnswer,       // no TCP connection, no TLS 1.3, no "ntske/1", or no answer in time
    CertUntrusted,    // issued by no authority this computer trusts
    CertWrongName,    // issued for another name
    CertNotValidNow,  // not yet or no longer valid
    KeRefused,        // an Error record (errorCode)
    KeBadAnswer,      // a Warning record, or records that break the rules
    NoCookie,         // the key exchange ended without a cookie
    NtpNameNotFound,  // the NTP server the key exchange names does not resolve (detail: the name)
    NoNtpAnswer,      // nothing came back for the NTP request
    NotAuthenticated, // replies came, none passed the check
    CookieRejected,   // the server refused the cookie (NAK) also after a fresh key exchange
    ModuleMissing,    // the NTS module is not where the program looks for it (detail: that path)
    ModuleBroken,     // it cannot be loaded or has no NTS client in it (detail: why)
    ModuleOtherBuild, // it belongs to another build of the program (detail: its path)
};

struct NtsOutcome {
    bool ok = false;
    NtsFailure failure = NtsFailure::None;
    double replyTime = 0.0; // the server's transmit time, UTC date-time value, cut to milliseconds
    int errorCode = -1;     // KeRefused: the server's code
    QString detail;         // a name or a reason in the library's words, for the message
};

class NtsClient {
public:
    // The whole exchange, both tries included, ends within this time.
    int totalTimeoutMs = 14000;
    int lookupTimeoutMs = 4000;  // each name look-up
    int connectTimeoutMs = 3000; // per address
    int tlsTimeoutMs = 5000;     // handshake and the records
    int ntpTimeoutMs = 3000;

    NtsOutcome query(const ServerEntry &entry) const;
};
