// The NTPv4 request with NTS extension fields, and the check of the server's reply.
#include "sntp/NtsAead.h"
#include "sntp/NtsPacket.h"

#include <QByteArray>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace nts;

// Builds NTS-protected NTP packets from fixed keys, identifier and nonce, and checks them byte by
// byte on the way out and by verdict on the way in. The request test takes a datagram apart at its
// offsets and opens its authenticator. For replies, a description of a good server reply is
// changed by one case, turned into bytes and judged against the same fixed request. Because keys,
// identifier and transmit value are shared constants, the unchanged reply is accepted, and a
// different verdict comes from the case's change.
QByteArray hex(const char *text) { return QByteArray::fromHex(QByteArray(text).replace(' ', "")); }
const auto caseName = [](const auto &info) { return std::string(info.param.name); };

// The constants have different fill bytes, so a swapped key or field shows up as a mismatch. The
// blanks in hex texts are for reading and are removed before decoding.
const QByteArray kC2s(32, '\x11');
const QByteArray kS2c(32, '\x22');
const QByteArray kUid(32, '\x33');
const QByteArray kTransmit = hex("e1a2b3c4 d5e6f708");

// Gives the same bytes at each call, which lets the reply test build the request anew and still
// match the identifier and transmit value of the reply.
NtsRequest request() { return buildRequest(kC2s, QByteArray(100, 'K'), kUid, kTransmit, QByteArray(16, 'n')); }

TEST(NtsRequestPacket, CarriesIdentifierCookieAndAValidAuthenticator)
{
    const NtsRequest r = request();
    const QByteArray &d = r.datagram;
    // Header 48, identifier field 4 + 32, cookie field 4 + 100, authenticator 4 of header, 4 for
    // two lengths, 16 of nonce and 16 of sealed text.
    ASSERT_EQ(d.size(), 48 + 36 + 104 + 40);
    EXPECT_EQ(static_cast<uint8_t>(d[0]), 0x23); // version 4, client
    // Apart from the first byte and the transmit value the header is zero, so the request tells
    // nothing of the client's clock state.
    EXPECT_EQ(d.mid(1, 39), QByteArray(39, '\0'));
    EXPECT_EQ(d.mid(40, 8), kTransmit);
    EXPECT_EQ(d.mid(48, 4).toHex(), QByteArray("01040024"));
    EXPECT_EQ(d.mid(52, 32), kUid);
    EXPECT_EQ(d.mid(84, 4).toHex(), QByteArray("02040068"));
    EXPECT_EQ(d.mid(88, 100), QByteArray(100, 'K'));
    // Type 0404, length 0028 (40), then nonce and sealed text of 0010 (16) bytes each.
    EXPECT_EQ(d.mid(188, 8).toHex(), QByteArray("0404002800100010"));
    EXPECT_EQ(d.mid(196, 16), QByteArray(16, 'n'));
    QByteArray plain;
    // The first 188 bytes, 48 + 36 + 104, are the associated data: the authenticator covers
    // everything before itself. Nothing is encrypted, so the 16 bytes at 212 are the tag alone.
    EXPECT_TRUE(aeadOpen(kC2s, QByteArray(16, 'n'), d.left(188), d.mid(212, 16), plain));
    EXPECT_FALSE(aeadOpen(kS2c, QByteArray(16, 'n'), d.left(188), d.mid(212, 16), plain));

    // Fresh random parts every time.
    const NtsRequest a = newRequest(kC2s, "cookie"), b = newRequest(kC2s, "cookie");
    EXPECT_NE(a.uniqueId, b.uniqueId);
    EXPECT_NE(a.transmit, b.transmit);
    EXPECT_EQ(a.uniqueId.size(), 32);
}

// A reply as a server builds it, with the parts a case may change.
struct ReplyParts {
    uint8_t mode = 4;
    uint8_t stratum = 1;
    QByteArray refId = "LOCL";
    QByteArray origin = kTransmit;
    // Fields in this list are covered by the authenticator; those added after it are not, and even
    // one of them makes the reply fail.
    std::vector<QByteArray> fieldsBefore = {extensionField(kFieldUniqueId, kUid)};
    bool authenticator = true;
    QByteArray key = kS2c;
    std::vector<QByteArray> fieldsAfter;
    std::function<void(QByteArray &)> alter;

    // The order matters. The authenticator is computed over the bytes present so far, so header
    // and earlier fields must be finished first, and the alteration comes last to damage an
    // already sealed packet.
    QByteArray build() const
    {
        QByteArray d(48, '\0');
        d[0] = static_cast<char>(mode);
        d[1] = static_cast<char>(stratum);
        d.replace(12, 4, refId);
        d.replace(24, 8, origin);
        // One second after the request's transmit value; the server's transmit time below is half
        // a second later, as 80000000 is half of 2^32.
        d.replace(32, 8, hex("e1a2b3c5 00000000"));
        d.replace(40, 8, hex("e1a2b3c5 80000000"));
        for (const QByteArray &f : fieldsBefore)
            d += f;
        if (authenticator)
            d += authenticatorField(key, QByteArray(16, 'N'), d, extensionField(kFieldCookie, QByteArray(96, 'C')));
        for (const QByteArray &f : fieldsAfter)
            d += f;
        if (alter)
            alter(d);
        return d;
    }
};

struct ReplyCase {
    const char *name;
    std::function<void(ReplyParts &)> change;
    ReplyVerdict verdict;
};
void PrintTo(const ReplyCase &c, std::ostream *os) { *os << c.name; }

class NtsReplyCheck : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(NtsReplyCheck, GivesItsVerdict)
{
    ReplyParts parts;
    GetParam().change(parts);
    EXPECT_EQ(static_cast<int>(checkReply(parts.build(), request(), kS2c)), static_cast<int>(GetParam().verdict));
}

// A negative position counts from the end, so -1 is the last byte. The position is captured by
// value because the inner function runs later, in build().
const auto flip = [](qsizetype at) {
    return [at](ReplyParts &p) {
        p.alter = [at](QByteArray &d) {
            const qsizetype i = at < 0 ? d.size() + at : at;
            d[i] = static_cast<char>(d[i] ^ 0x01);
        };
    };
};
const QByteArray kOtherUid(32, '\x44');
// A NAK cannot be authenticated, so the identifier alone ties it to the request: with ours it
// counts, with another or none it is ignored as not ours.
const auto nak = [](const QByteArray &uid) {
    return [uid](ReplyParts &p) {
        p.stratum = 0;
        p.refId = "NTSN";
        p.authenticator = false;
        p.fieldsBefore = {extensionField(kFieldUniqueId, uid)};
    };
};

// NotOurs is for packets that fail the basic match of size, mode or origin, and for a NAK without
// our identifier; a reply that matches but fails the NTS checks is NotAuthenticated.
INSTANTIATE_TEST_SUITE_P(
    Replies, NtsReplyCheck,
    ::testing::Values(
        ReplyCase{"Valid", [](ReplyParts &) {}, ReplyVerdict::Accepted},
        ReplyCase{"ValidWithAnUnknownFieldBefore",
                  [](ReplyParts &p) { p.fieldsBefore.push_back(extensionField(0x7777, QByteArray(20, 'u'))); },
                  ReplyVerdict::Accepted},
        ReplyCase{"WrongIdentifier", [](ReplyParts &p) { p.fieldsBefore = {extensionField(kFieldUniqueId, kOtherUid)}; },
                  ReplyVerdict::NotAuthenticated},
        ReplyCase{"IdentifierTwice",
                  [](ReplyParts &p) { p.fieldsBefore.push_back(extensionField(kFieldUniqueId, kOtherUid)); },
                  ReplyVerdict::NotAuthenticated},
        ReplyCase{"NoIdentifier", [](ReplyParts &p) { p.fieldsBefore.clear(); }, ReplyVerdict::NotAuthenticated},
        ReplyCase{"FlippedByteInTheHeader", flip(35), ReplyVerdict::NotAuthenticated},
        ReplyCase{"FlippedByteInTheTransmitTime", flip(47), ReplyVerdict::NotAuthenticated},
        ReplyCase{"FlippedByteInTheIdentifier", flip(60), ReplyVerdict::NotAuthenticated},
        ReplyCase{"FlippedByteInTheCiphertext", flip(-1), ReplyVerdict::NotAuthenticated},
        ReplyCase{"MissingAuthenticator", [](ReplyParts &p) { p.authenticator = false; },
                  ReplyVerdict::NotAuthenticated},
        ReplyCase{"FieldAfterTheAuthenticator",
                  [](ReplyParts &p) { p.fieldsAfter.push_back(extensionField(0x7777, QByteArray(20, 'u'))); },
                  ReplyVerdict::NotAuthenticated},
        ReplyCase{"SealedWithTheClientKey", [](ReplyParts &p) { p.key = kC2s; }, ReplyVerdict::NotAuthenticated},
        ReplyCase{"TruncatedField", [](ReplyParts &p) { p.alter = [](QByteArray &d) { d.chop(2); }; },
                  ReplyVerdict::NotAuthenticated},
        ReplyCase{"NotMode4", [](ReplyParts &p) { p.mode = 3; }, ReplyVerdict::NotOurs},
        ReplyCase{"AnotherOrigin", [](ReplyParts &p) { p.origin = hex("0102030405060708"); }, ReplyVerdict::NotOurs},
        ReplyCase{"Short", [](ReplyParts &p) { p.alter = [](QByteArray &d) { d.truncate(47); }; },
                  ReplyVerdict::NotOurs},
        ReplyCase{"NakWithOurIdentifier", nak(kUid), ReplyVerdict::Nak},
        ReplyCase{"NakWithAnotherIdentifier", nak(kOtherUid), ReplyVerdict::NotOurs},
        ReplyCase{"NakWithoutIdentifier",
                  [](ReplyParts &p) {
                      // Must come before the clearing, since it sets the list of fields and would
                      // put the identifier back.
                      nak(kUid)(p);
                      p.fieldsBefore.clear();
                  },
                  ReplyVerdict::NotOurs}),
    caseName);

} // namespace
