#pragma once
// The NTPv4 request with NTS extension fields, and the check of the server's reply
// (RFC 8915). Pure: the random parts come in from the caller, nothing is sent here.
#include "sntp/NtsWire.h"

#include <QByteArray>
#include <cstdint>

namespace nts {

inline constexpr qsizetype kUniqueIdSize = 32;
inline constexpr qsizetype kNonceSize = 16;
inline constexpr qsizetype kNtpHeaderSize = 48;

struct NtsRequest {
    QByteArray datagram;
    QByteArray uniqueId; // the body of our Unique Identifier field
    QByteArray transmit; // our transmit timestamp, 8 bytes as sent
};

// uniqueId 32 bytes, transmit 8 bytes, nonce 16 bytes; cookie as the key exchange gave it.
NtsRequest buildRequest(const QByteArray &c2sKey, const QByteArray &cookie, const QByteArray &uniqueId,
                        const QByteArray &transmit, const QByteArray &nonce);
// The same with fresh random identifier, transmit timestamp and nonce.
NtsRequest newRequest(const QByteArray &c2sKey, const QByteArray &cookie);

enum class ReplyVerdict {
    Accepted,         // mode 4, our origin, our identifier, authenticated, nothing after the authenticator
    NotOurs,          // too short, not mode 4, another origin, or a NAK with another identifier: ignored
    Nak,              // a NTS NAK (kiss code NTSN) carrying our identifier: the cookie was not taken
    NotAuthenticated, // looks like our answer but fails the check: altered on the way or forged
};

// The verdict on one datagram for request, checked with the server-to-client key.
ReplyVerdict checkReply(const QByteArray &datagram, const NtsRequest &request, const QByteArray &s2cKey);

// A RFC 7822 extension field: type, length, body padded to a multiple of 4.
QByteArray extensionField(uint16_t type, const QByteArray &body);
// The authenticator field for everything before it (for the request and for tests).
QByteArray authenticatorField(const QByteArray &key, const QByteArray &nonce, const QByteArray &before,
                              const QByteArray &plain);

} // namespace nts
