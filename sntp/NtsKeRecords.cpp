#include "sntp/NtsKeRecords.h"

#include "sntp/NtsAead.h"

namespace nts {
namespace {

QByteArray words(std::initializer_list<uint16_t> values)
{
    QByteArray out;
    for (const uint16_t v : values)
        appendWord(out, v);
    return out;
}

KeAnswer malformed(KeAnswer answer, const char *why)
{
    answer.status = KeAnswer::Status::Malformed;
    answer.detail = QString::fromLatin1(why);
    answer.cookies.clear();
    return answer;
}

bool printableName(const QByteArray &body)
{
    if (body.isEmpty() || body.size() > kMaxServerNameSize)
        return false;
    for (const char c : body) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7F)
            return false;
    }
    return true;
}

} // namespace

QByteArray keRecord(uint16_t type, const QByteArray &body, bool critical)
{
    QByteArray out = words({static_cast<uint16_t>(type | (critical ? kCriticalBit : 0)),
                            static_cast<uint16_t>(body.size())});
    out.append(body);
    return out;
}

QByteArray keRequest()
{
    return keRecord(kNextProtocol, words({kProtocolNtpV4}), true)
        + keRecord(kAeadAlgorithm, words({kAeadAesSivCmac256}), true) + keRecord(kEndOfMessage, {}, true);
}

KeAnswer parseKeAnswer(const QByteArray &bytes)
{
    KeAnswer answer;
    if (bytes.size() > kMaxKeAnswer)
        return malformed(answer, "answer too long");
    bool sawProtocol = false, sawAead = false, sawServer = false, sawPort = false;
    bool sawError = false, sawWarning = false;
    qsizetype at = 0;
    for (;;) {
        if (bytes.size() - at < 4)
            return answer; // Incomplete
        const uint16_t typeWord = word(bytes, at);
        const qsizetype length = word(bytes, at + 2);
        if (bytes.size() - at - 4 < length)
            return answer; // Incomplete
        const QByteArray body = bytes.mid(at + 4, length);
        at += 4 + length;
        const uint16_t type = typeWord & ~kCriticalBit;
        const bool critical = typeWord & kCriticalBit;
        switch (type) {
        case kEndOfMessage:
            if (!body.isEmpty())
                return malformed(answer, "end of message with a body");
            if (at != bytes.size())
                return malformed(answer, "bytes after the end of message");
            // An error outweighs a warning; neither needs the other records.
            if (sawError || sawWarning) {
                answer.status = sawError ? KeAnswer::Status::Refused : KeAnswer::Status::Warning;
                answer.cookies.clear();
                return answer;
            }
            if (!sawProtocol)
                return malformed(answer, "no next protocol");
            if (!sawAead)
                return malformed(answer, "no AEAD algorithm");
            answer.status = answer.cookies.isEmpty() ? KeAnswer::Status::NoCookie : KeAnswer::Status::Complete;
            return answer;
        case kNextProtocol:
            // Exactly one, naming NTPv4: an empty list means the server agreed to nothing.
            if (sawProtocol)
                return malformed(answer, "next protocol twice");
            sawProtocol = true;
            if (body.size() != 2 || word(body, 0) != kProtocolNtpV4)
                return malformed(answer, "next protocol is not NTPv4");
            break;
        case kError:
            if (body.size() != 2)
                return malformed(answer, "error record of wrong size");
            if (!sawError)
                answer.errorCode = word(body, 0);
            sawError = true;
            break;
        case kWarning:
            if (body.size() != 2)
                return malformed(answer, "warning record of wrong size");
            if (!sawWarning)
                answer.warningCode = word(body, 0);
            sawWarning = true;
            break;
        case kAeadAlgorithm:
            if (sawAead)
                return malformed(answer, "AEAD algorithm twice");
            sawAead = true;
            if (body.size() != 2 || word(body, 0) != kAeadAesSivCmac256)
                return malformed(answer, "AEAD algorithm not offered");
            break;
        case kNewCookie:
            if (body.isEmpty() || body.size() > kMaxCookieSize)
                return malformed(answer, "cookie of unusable size");
            if (answer.cookies.size() >= kMaxCookies)
                return malformed(answer, "too many cookies");
            answer.cookies.append(body);
            break;
        case kServer:
            if (sawServer)
                return malformed(answer, "server twice");
            sawServer = true;
            if (!printableName(body))
                return malformed(answer, "server name unusable");
            answer.server = QString::fromLatin1(body);
            break;
        case kPort:
            if (sawPort)
                return malformed(answer, "port twice");
            sawPort = true;
            if (body.size() != 2 || word(body, 0) == 0)
                return malformed(answer, "port unusable");
            answer.port = word(body, 0);
            break;
        default:
            if (critical)
                return malformed(answer, "unknown critical record");
            break;
        }
    }
}

} // namespace nts
