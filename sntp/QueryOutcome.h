#pragma once
// What asking a time server came to, whatever the path (plain SNTP or NTS): one set
// of codes, and the facts a message needs. Codes only: the words for them are the
// application's.
#include "sntp/NtpCheck.h"

#include <QString>
#include <cstdint>

enum class QueryFailure {
    None,
    // Both paths.
    NameNotFound,      // the server's name does not exist, or the entry names no server: nothing was sent
    NameLookupFailed,  // the resolver gave no answer or failed (lookupError says how): nothing was sent
    NoNetwork,         // no address of the server could be reached at all (no network, no route): nothing was sent
    NoAnswer,          // nothing came back for the request (NTS: ntpPort, where it went)
    BadReply,          // replies came, none passed the check (plain: server mode, our origin; NTS: also authentication)
    ReplyUnusable,     // the answer holds no time that may be used (replyCheck says why)
    // The NTS key exchange.
    KeNoAnswer,        // no TCP connection, the connection failed, or no answer in time
    KeNotNtsKe,        // the server speaks no TLS 1.3, or not "ntske/1" (no ALPN, or another)
    CertUntrusted,     // issued by no authority this computer trusts
    CertWrongName,     // issued for another name
    CertNotYetValid,   // not valid yet by this computer's clock (which may be behind)
    CertExpired,       // no longer valid by this computer's clock
    CertNotForServers, // not issued for use by a TLS server (one for clients only, say)
    KeRefused,         // an Error record (errorCode)
    KeBadAnswer,       // a Warning record, or records that break the rules
    NoCookie,          // the key exchange ended without a cookie
    NtpServerRefused,  // the key exchange names an NTP server we do not send to (redirect says why)
    NtpNameNotFound,   // the NTP server the key exchange names does not resolve (ntpServer, lookupError)
    // NTS's NTP step.
    CookieRejected,    // the server refused the cookie (NAK) also after a fresh key exchange
    CookieRejectedOnce, // the server refused the cookie (NAK); the time left was too short for a fresh key exchange
    // The NTS module.
    ModuleMissing,     // the NTS module is not where the program looks for it (detail: that path)
    ModuleBroken,      // it cannot be loaded or has no NTS client in it (detail: why)
    ModuleOtherBuild,  // it belongs to another build of the program (detail: its path)
    ModuleForeignOwner, // owned by neither root nor the program file's owner (detail: its path)
    ModuleWritable,    // its group or everyone may write it (detail: its path)
};

// Why the NTP server the key exchange named was refused.
enum class NtsRedirectRefusal {
    None,
    LocalAddress,   // of a kind the key-exchange server is not of (redirectKind says which)
    ZoneIdentifier, // a name with "%zone"
    Port,           // neither 123 nor 1024 and up
};

// What an address reaches. The key exchange may send the NTP request to an address of
// any kind but Global only when its own server is of that kind too.
enum class NtsAddressKind {
    Global,
    ThisComputer,       // loopback, or an address of one of this computer's interfaces
    Unspecified,        // 0.0.0.0/8, ::
    LinkLocal,          // 169.254.0.0/16, fe80::/10
    Multicast,          // 224.0.0.0/4, ff00::/8
    Broadcast,          // 255.255.255.255
    PrivateNetwork,     // 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16, fc00::/7
    SharedAddressSpace, // 100.64.0.0/10: a provider's own network (carrier-grade NAT)
};

struct QueryOutcome {
    bool ok = false;
    QueryFailure failure = QueryFailure::None;
    double replyTime = 0.0; // the server's transmit time, UTC date-time value, cut to milliseconds
    int64_t arrivalUs = 0;  // when that reply arrived: the kernel's stamp, microseconds since 1970 (CLOCK_REALTIME)
    int lookupError = 0;    // NameLookupFailed, NtpNameNotFound: getaddrinfo's EAI_ code
    NtpCheck replyCheck;    // ReplyUnusable: the verdict of the check every reply passes
    // NTS only.
    int errorCode = -1;     // KeRefused: the server's code
    QString ntpServer;      // the NTP server the key exchange named; empty: the key-exchange host
    int ntpPort = 123;      // the port the NTP request went, or would have gone, to
    NtsRedirectRefusal redirect = NtsRedirectRefusal::None;
    NtsAddressKind redirectKind = NtsAddressKind::Global; // LocalAddress: the kind of the first address refused
    QString detail;         // the library's words on a failed key exchange, for the curious
    // The NTS module.
    unsigned moduleMode = 0;   // ModuleWritable: the module file's permission bits
    unsigned moduleOwner = 0;  // ModuleForeignOwner: the module file's owner (uid)
    unsigned programOwner = 0; // ModuleForeignOwner: the program file's owner (uid)
};
