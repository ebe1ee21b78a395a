#include "sntp/NtsPacket.h"

#include "sntp/NtsAead.h"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

namespace nts {
namespace {

uint16_t word(const QByteArray &bytes, qsizetype at)
{
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) << 8 | static_cast<uint8_t>(bytes[at + 1]));
}

void appendWord(QByteArray &out, qsizetype value)
{
    out.append(static_cast<char>((value >> 8) & 0xFF));
    out.append(static_cast<char>(value & 0xFF));
}

qsizetype padded(qsizetype size) { return (size + 3) & ~qsizetype(3); }

QByteArray randomBytes(qsizetype size, gnutls_rnd_level_t level)
{
    QByteArray out(size, '\0');
    if (gnutls_rnd(level, out.data(), static_cast<size_t>(size)) < 0)
        return {};
    return out;
}

} // namespace

QByteArray extensionField(uint16_t type, const QByteArray &body)
{
    QByteArray out;
    appendWord(out, type);
    appendWord(out, 4 + padded(body.size()));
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
    appendWord(body, nonce.size());
    appendWord(body, sealed.size());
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
    QByteArray packet(kNtpHeaderSize, '\0');
    packet[0] = 0x23; // leap indicator 0, version 4, client mode
    packet.replace(40, 8, transmit.left(8));
    packet.append(extensionField(kFieldUniqueId, uniqueId));
    packet.append(extensionField(kFieldCookie, cookie));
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
    if ((static_cast<uint8_t>(datagram[0]) & 0x07) != 4)
        return ReplyVerdict::NotOurs;
    if (datagram.mid(24, 8) != request.transmit)
        return ReplyVerdict::NotOurs;
    const bool nak = datagram[1] == 0 && datagram.mid(12, 4) == "NTSN";

    // The extension fields: each at least 16 bytes and a multiple of 4 long.
    bool ourId = false, otherId = false;
    qsizetype authenticatorAt = -1;
    qsizetype at = kNtpHeaderSize;
    while (at < datagram.size()) {
        if (datagram.size() - at < 4)
            return nak ? ReplyVerdict::NotOurs : ReplyVerdict::NotAuthenticated;
        const uint16_t type = word(datagram, at);
        const qsizetype length = word(datagram, at + 2);
        if (length < 16 || length % 4 != 0 || length > datagram.size() - at)
            return nak ? ReplyVerdict::NotOurs : ReplyVerdict::NotAuthenticated;
        if (authenticatorAt >= 0)
            return ReplyVerdict::NotAuthenticated; // a field after the authenticator is not covered by it
        if (type == kFieldUniqueId) {
            if (datagram.mid(at + 4, length - 4) == request.uniqueId && !ourId)
                ourId = true;
            else
                otherId = true;
        } else if (type == kFieldAuthenticator) {
            authenticatorAt = at;
        }
        at += length;
    }
    if (nak)
        return ourId && !otherId ? ReplyVerdict::Nak : ReplyVerdict::NotOurs;
    if (!ourId || otherId || authenticatorAt < 0)
        return ReplyVerdict::NotAuthenticated;

    const qsizetype bodyAt = authenticatorAt + 4;
    const qsizetype bodyLength = word(datagram, authenticatorAt + 2) - 4;
    const qsizetype nonceLength = word(datagram, bodyAt);
    const qsizetype sealedLength = word(datagram, bodyAt + 2);
    if (nonceLength == 0 || sealedLength < kAeadTagSize
        || 4 + padded(nonceLength) + padded(sealedLength) > bodyLength)
        return ReplyVerdict::NotAuthenticated;
    const QByteArray nonce = datagram.mid(bodyAt + 4, nonceLength);
    const QByteArray sealed = datagram.mid(bodyAt + 4 + padded(nonceLength), sealedLength);
    QByteArray plain;
    if (!aeadOpen(s2cKey, nonce, datagram.left(authenticatorAt), sealed, plain))
        return ReplyVerdict::NotAuthenticated;
    return ReplyVerdict::Accepted;
}

} // namespace nts
