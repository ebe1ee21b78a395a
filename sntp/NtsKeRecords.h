#pragma once
// The records of the NTS key exchange (RFC 8915): the client's request, and the
// server's answer parsed with limits. Pure: no network, no TLS.
#include "sntp/NtsWire.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>

namespace nts {

// Limits on what a server may send: more is refused, never read without end.
inline constexpr qsizetype kMaxKeAnswer = 16384;
inline constexpr int kMaxCookies = 8;
inline constexpr qsizetype kMaxCookieSize = 1024;
inline constexpr qsizetype kMaxServerNameSize = 255;

// NTPv4 as the next protocol, AEAD_AES_SIV_CMAC_256, end of message.
QByteArray keRequest();

struct KeAnswer {
    enum class Status {
        Incomplete, // no end of message yet: read more
        Complete,   // a usable answer: at least one cookie
        Refused,    // the server sent an Error record (errorCode)
        Warning,    // the server sent a Warning record (warningCode); none is defined that a client may ignore
        NoCookie,   // a well-formed answer without a cookie
        Malformed,  // broken framing, a limit exceeded, an unknown critical record, or no NTPv4/AEAD agreed
    };
    Status status = Status::Incomplete;
    uint16_t errorCode = 0;
    uint16_t warningCode = 0;
    QList<QByteArray> cookies;
    QString server;   // empty: the address of the key exchange
    int port = -1;    // -1: 123
    QString detail;   // for Malformed: what was wrong (for the curious, not for the message)
};

// Parses what the server sent so far. Incomplete as long as the bytes are a valid
// beginning without an end-of-message record; bytes after that record are refused.
KeAnswer parseKeAnswer(const QByteArray &bytes);

// One record with its header, for the request and for tests.
QByteArray keRecord(uint16_t type, const QByteArray &body, bool critical);

} // namespace nts
