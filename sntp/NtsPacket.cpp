/*
 * Builds an NTPv4 client request with NTS extension fields and judges a datagram as the reply to
 * it. The request is laid out as header, unique identifier, cookie and authenticator, in that
 * order, because the authenticator covers the bytes before it. The NtsRequest keeps the identifier
 * and transmit timestamp, which checkReply compares with the reply before it opens the reply's
 * authenticator with the server-to-client key.
 */
#include "sntp/NtsPacket.h"

#include "sntp/NtsAead.h"
#include "sntp/SNTPsend.h"

#include <algorithm>
#include <cstring>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

namespace nts {
namespace {

// Adds 3 and clears the two low bits: 13 becomes 16, and 16 stays 16.
qsizetype padded(qsizetype size) { return (size + 3) & ~qsizetype(3); }

QByteArray randomBytes(qsizetype size, gnutls_rnd_level_t level)
{
    QByteArray out(size, '\0');
    // Empty means that the generator failed; newRequest tests for it before it builds anything.
    if (gnutls_rnd(level, out.data(), static_cast<size_t>(size)) < 0)
        return {};
    return out;
}

// What the extension fields after the header hold, as far as the check needs it.
struct Fields {
    bool wellFormed = true; // each at least 16 bytes, a multiple of 4, none after the authenticator
    bool ourId = false;     // our unique identifier, once
    bool otherId = false;   // another identifier, or ours again
    // Offset of the field from the start of the datagram, -1 while none has been met.
    qsizetype authenticatorAt = -1;
};

Fields readFields(const QByteArray &datagram, const QByteArray &uniqueId)
{
    Fields fields;
    for (qsizetype at = kNtpHeaderSize; at < datagram.size();) {
        // Fewer than 4 bytes cannot hold a type and a length: they count as length 0 and fail the
        // next test unread. The minimum of 16 also guarantees that the loop moves forward.
        const qsizetype length = datagram.size() - at < 4 ? 0 : word(datagram, at + 2);
        // A field after the authenticator would not be covered by it.
        if (length < 16 || length % 4 != 0 || length > datagram.size() - at || fields.authenticatorAt >= 0) {
            fields.wellFormed = false;
            return fields;
        }
        const uint16_t type = word(datagram, at);
        if (type == kFieldUniqueId) {
            // The length includes the 4 bytes of type and length. Only the first match is ours: a
            // repeat of it sets otherId, and checkReply then refuses the datagram.
            const bool ours = !fields.ourId && datagram.mid(at + 4, length - 4) == uniqueId;
            fields.ourId = fields.ourId || ours;
            fields.otherId = fields.otherId || !ours;
        } else if (type == kFieldAuthenticator) {
            fields.authenticatorAt = at;
        }
        at += length;
    }
    return fields;
}

// Whether the authenticator at authenticatorAt seals everything before it with the key.
bool authenticates(const QByteArray &datagram, qsizetype authenticatorAt, const QByteArray &s2cKey)
{
    // Relies on readFields having passed this field: with a length of at least 16 the body has at
    // least 12 bytes, so both length words are there to read.
    const qsizetype bodyAt = authenticatorAt + 4;
    const qsizetype bodyLength = word(datagram, authenticatorAt + 2) - 4;
    const qsizetype nonceLength = word(datagram, bodyAt);
    const qsizetype sealedLength = word(datagram, bodyAt + 2);
    // Both lengths are the sender's, so they must fit the body before anything is cut out by them:
    // a 16-byte nonce and 16 sealed bytes need 4 + 16 + 16 = 36. A longer body is accepted.
    if (nonceLength == 0 || sealedLength < kAeadTagSize || 4 + padded(nonceLength) + padded(sealedLength) > bodyLength)
        return false;
    const QByteArray nonce = datagram.mid(bodyAt + 4, nonceLength);
    const QByteArray sealed = datagram.mid(bodyAt + 4 + padded(nonceLength), sealedLength);
    QByteArray plain;
    return aeadOpen(s2cKey, nonce, datagram.left(authenticatorAt), sealed, plain);
}

} // namespace

QByteArray extensionField(uint16_t type, const QByteArray &body)
{
    QByteArray out;
    appendWord(out, type);
    // The length counts the type and length words and the padding: a 5-byte body gives 4 + 8 = 12.
    appendWord(out, static_cast<uint16_t>(4 + padded(body.size())));
    out.append(body);
    out.append(QByteArray(padded(body.size()) - body.size(), '\0'));
    return out;
}

QByteArray authenticatorField(const QByteArray &key, const QByteArray &nonce, const QByteArray &before,
                              const QByteArray &plain)
{
    QByteArray sealed;
    if (!aeadSeal(key, nonce, before, plain, sealed))
        return {};
    QByteArray body;
    // Both words give the sizes without padding; authenticates rounds them up again to find where
    // the sealed part starts.
    appendWord(body, static_cast<uint16_t>(nonce.size()));
    appendWord(body, static_cast<uint16_t>(sealed.size()));
    body.append(nonce);
    body.append(QByteArray(padded(nonce.size()) - nonce.size(), '\0'));
    body.append(sealed);
    return extensionField(kFieldAuthenticator, body);
}

NtsRequest buildRequest(const QByteArray &c2sKey, const QByteArray &cookie, const QByteArray &uniqueId,
                        const QByteArray &transmit, const QByteArray &nonce)
{
    NtsRequest request;
    request.uniqueId = uniqueId;
    request.transmit = transmit;
    NtpPacket header{};
    header.LiVnMode = 0x23; // leap indicator 0, version 4, client mode
    // A transmit shorter than 8 bytes leaves zeros behind it, but checkReply then answers NotOurs
    // to everything.
    std::memcpy(&header.TransmitTimestamp, transmit.constData(),
                std::min(sizeof header.TransmitTimestamp, static_cast<size_t>(transmit.size())));
    QByteArray packet(reinterpret_cast<const char *>(&header), sizeof header);
    packet.append(extensionField(kFieldUniqueId, uniqueId));
    packet.append(extensionField(kFieldCookie, cookie));
    // The plaintext is empty, so the field only authenticates what packet holds by now. A field
    // that must be covered has to be appended above.
    const QByteArray authenticator = authenticatorField(c2sKey, nonce, packet, {});
    if (authenticator.isEmpty())
        return request; // no datagram: the key or nonce was unusable
    request.datagram = packet + authenticator;
    return request;
}

NtsRequest newRequest(const QByteArray &c2sKey, const QByteArray &cookie)
{
    const QByteArray uniqueId = randomBytes(kUniqueIdSize, GNUTLS_RND_RANDOM);
    // A random transmit timestamp: our clock's reading is of no use to the server and tells on us.
    const QByteArray transmit = randomBytes(8, GNUTLS_RND_NONCE);
    const QByteArray nonce = randomBytes(kNonceSize, GNUTLS_RND_NONCE);
    if (uniqueId.isEmpty() || transmit.isEmpty() || nonce.isEmpty())
        return {};
    return buildRequest(c2sKey, cookie, uniqueId, transmit, nonce);
}

ReplyVerdict checkReply(const QByteArray &datagram, const NtsRequest &request, const QByteArray &s2cKey)
{
    if (datagram.size() < kNtpHeaderSize || request.transmit.size() != 8)
        return ReplyVerdict::NotOurs;
    NtpPacket header;
    std::memcpy(&header, datagram.constData(), sizeof header);
    // The low three bits are the mode: 0x24 & 0x07 is 4, a server's reply. The origin must repeat
    // our transmit timestamp byte for byte.
    if ((header.LiVnMode & 0x07) != 4
        || std::memcmp(&header.OriginateTimestamp, request.transmit.constData(), sizeof header.OriginateTimestamp) != 0)
        return ReplyVerdict::NotOurs;
    const bool nak = header.Stratum == 0 && std::memcmp(&header.ReferenceId, "NTSN", 4) == 0;

    const Fields fields = readFields(datagram, request.uniqueId);
    // A NAK needs no authenticator here; the origin and the identifier tie it to our request.
    if (nak)
        return fields.wellFormed && fields.ourId && !fields.otherId ? ReplyVerdict::Nak : ReplyVerdict::NotOurs;
    // The offset is tested before authenticates uses it; -1 would point ahead of the datagram.
    if (!fields.wellFormed || !fields.ourId || fields.otherId || fields.authenticatorAt < 0
        || !authenticates(datagram, fields.authenticatorAt, s2cKey))
        return ReplyVerdict::NotAuthenticated;
    return ReplyVerdict::Accepted;
}

} // namespace nts
