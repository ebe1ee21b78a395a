#pragma once
// What the two NTS protocols put on the wire: the type codes of the key-exchange
// records and of the NTP extension fields, and the 16-bit big-endian words that
// frame both. Pure.
#include <QByteArray>
#include <cstdint>

namespace nts {

// Key-exchange records (RFC 8915, section 4).
enum RecordType : uint16_t {
    kEndOfMessage = 0,
    kNextProtocol = 1,
    kError = 2,
    kWarning = 3,
    kAeadAlgorithm = 4,
    kNewCookie = 5,
    kServer = 6,
    kPort = 7,
};
inline constexpr uint16_t kCriticalBit = 0x8000;
inline constexpr uint16_t kProtocolNtpV4 = 0;

// NTP extension fields (RFC 8915, section 5).
enum FieldType : uint16_t {
    kFieldUniqueId = 0x0104,
    kFieldCookie = 0x0204,
    kFieldCookiePlaceholder = 0x0304,
    kFieldAuthenticator = 0x0404,
};

// The word at bytes[at], bytes[at + 1]; the caller has checked that both exist.
inline uint16_t word(const QByteArray &bytes, qsizetype at)
{
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) << 8 | static_cast<uint8_t>(bytes[at + 1]));
}

inline void appendWord(QByteArray &out, uint16_t value)
{
    out.append(static_cast<char>(value >> 8));
    out.append(static_cast<char>(value & 0xFF));
}

} // namespace nts
