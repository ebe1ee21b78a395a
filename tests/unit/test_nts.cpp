// The pure parts of the NTS client: AES-SIV, the key-exchange records, the request
// and the check of the reply, the choice of authorities from the trust store.
#include "sntp/NtsAead.h"
#include "sntp/NtsKeRecords.h"
#include "sntp/NtsPacket.h"
#include "sntp/NtsRedirect.h"
#include "sntp/NtsTrust.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gtest/gtest.h>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace nts;

// Checks the NTS client against values that are built or worked out here. A second AES-SIV is
// first held against published vectors, and aeadSeal is then compared with it, so the wrapper is
// not judged by itself. Key-exchange answers are put together record by record and parsed; replies
// are built from ReplyParts, which start out valid and are changed by one case at a time, then
// checked against the fixed request(). The parametrised tests take their cases from tables, and
// the namespace constants are never modified, so no test depends on another having run.
QByteArray hex(const char *text) { return QByteArray::fromHex(QByteArray(text).replace(' ', "")); }
// Writes the high byte first, the order the key-exchange records use: 4123 is 0x101B and becomes
// the bytes 10 1B.
QByteArray be16(uint16_t v)
{
    QByteArray out;
    out.append(static_cast<char>(v >> 8)).append(static_cast<char>(v & 0xFF));
    return out;
}
// GoogleTest builds test names from this, so the names in one table must be unique and made of
// letters and digits, without blanks or dashes.
const auto caseName = [](const auto &info) { return std::string(info.param.name); };

// ---- AES-SIV ---------------------------------------------------------------------
// A plain reading of the construction (S2V over CMAC, then CTR), on AES from the
// same library: it takes any number of associated-data blocks, so it can be held
// against the published vectors, and the wrapper against it.
QByteArray cmac(const QByteArray &key, const QByteArray &data)
{
    QByteArray out(16, '\0');
    // The key length is fixed at 16, so the caller passes one half of the SIV key and never the
    // whole 32 bytes.
    EXPECT_EQ(gnutls_hmac_fast(GNUTLS_MAC_AES_CMAC_128, key.constData(), 16, data.constData(),
                               static_cast<size_t>(data.size()), out.data()),
              0);
    return out;
}

// Doubles a 16-byte block in GF(2^128), the step S2V takes between its inputs. The block is read
// as one big-endian number: 00..01 becomes 00..02, and 80 00..00 becomes 00..00 87, because the
// bit shifted out at the top comes back as 0x87 in the last byte.
QByteArray dbl(const QByteArray &in)
{
    QByteArray out(16, '\0');
    // Each byte takes the top bit of its right neighbour. The neighbour is read from the untouched
    // input, so the shift does not disturb bytes still to be read.
    for (int i = 0; i < 16; ++i)
        out[i] = static_cast<char>((static_cast<uint8_t>(in[i]) << 1) | (i < 15 ? static_cast<uint8_t>(in[i + 1]) >> 7 : 0));
    if (static_cast<uint8_t>(in[0]) & 0x80)
        out[15] = static_cast<char>(out[15] ^ 0x87);
    return out;
}

// XORs b into a copy of a from offset at, leaving the rest of a alone. The caller must keep at +
// b.size() within a.size(), as the loop has no check of its own.
QByteArray xored(QByteArray a, const QByteArray &b, qsizetype at = 0)
{
    for (qsizetype i = 0; i < b.size(); ++i)
        a[at + i] = static_cast<char>(a[at + i] ^ b[i]);
    return a;
}

QByteArray aesBlock(const QByteArray &key, const QByteArray &block)
{
    // CBC with a zero IV over one block is the bare block cipher.
    gnutls_cipher_hd_t h;
    QByteArray iv(16, '\0');
    // gnutls_datum_t holds a non-const pointer, hence the cast. Both datums only point at the
    // bytes, so key and iv have to outlive the init call.
    gnutls_datum_t k{reinterpret_cast<unsigned char *>(const_cast<char *>(key.constData())), 16};
    gnutls_datum_t v{reinterpret_cast<unsigned char *>(iv.data()), 16};
    EXPECT_EQ(gnutls_cipher_init(&h, GNUTLS_CIPHER_AES_128_CBC, &k, &v), 0);
    QByteArray out(16, '\0');
    gnutls_cipher_encrypt2(h, block.constData(), 16, out.data(), 16);
    gnutls_cipher_deinit(h);
    return out;
}

// Returns the 16-byte synthetic IV followed by a ciphertext as long as the text. The key is 32
// bytes: the first half keys the CMAC, the second half the counter mode. The order of the
// associated blocks matters, and a nonce is simply the last of them.
QByteArray referenceSiv(const QByteArray &key, const std::vector<QByteArray> &associated, const QByteArray &plain)
{
    const QByteArray k1 = key.left(16), k2 = key.mid(16);
    QByteArray d = cmac(k1, QByteArray(16, '\0'));
    // Doubling before every block ties its value to its position, so swapping two blocks changes
    // the result. An empty block still counts, since it doubles d as well.
    for (const QByteArray &s : associated)
        d = xored(dbl(d), cmac(k1, s));
    QByteArray t;
    // A text of at least one block gets d XORed into its last 16 bytes: with the 47 bytes of
    // vector A.2 that begins at offset 31.
    if (plain.size() >= 16) {
        t = xored(plain, d, plain.size() - 16);
    } else {
        // A short text is filled up with 0x80 and zeros: 14 bytes get the 0x80 and one zero, 15
        // bytes the 0x80 alone, an empty text the 0x80 and 15 zeros.
        QByteArray padded = plain + '\x80';
        padded.append(QByteArray(16 - padded.size(), '\0'));
        // The additional doubling keeps a padded text apart from a full block that happens to hold
        // the same 16 bytes.
        t = xored(dbl(d), padded);
    }
    const QByteArray v = cmac(k1, t);
    // A copy, because the IV goes out unchanged while the counter loses two bits and is counted
    // up.
    QByteArray counter = v;
    // SIV clears the top bit of each of the last two 32-bit words before counting. Without this
    // the ciphertext would differ whenever the IV has one of those bits set.
    counter[8] = static_cast<char>(counter[8] & 0x7F);
    counter[12] = static_cast<char>(counter[12] & 0x7F);
    QByteArray cipher;
    // The key stream is cut to what is left of the text, so 47 bytes take three blocks and use 16,
    // 16 and 15 bytes of them. An empty text never enters the loop, and the result is the IV
    // alone.
    for (qsizetype at = 0; at < plain.size(); at += 16) {
        cipher += xored(aesBlock(k2, counter).left(plain.size() - at), plain.mid(at, 16));
        // The increment sits in the condition: a byte that wraps to zero carries into the one on
        // its left, so an ending of 00 FF becomes 01 00 and the loop stops there.
        for (int i = 15; i >= 0 && ++counter[i] == 0; --i) {
        }
    }
    return v + cipher;
}

TEST(AesSiv, ReferenceMatchesThePublishedVectors)
{
    // RFC 5297, A.1 (deterministic) and A.2 (two blocks of associated data and a nonce).
    EXPECT_EQ(referenceSiv(hex("fffefdfc fbfaf9f8 f7f6f5f4 f3f2f1f0 f0f1f2f3 f4f5f6f7 f8f9fafb fcfdfeff"),
                           {hex("10111213 14151617 18191a1b 1c1d1e1f 20212223 24252627")},
                           hex("11223344 55667788 99aabbcc ddee"))
                  .toHex(),
              hex("85632d07 c6e8f37f 950acd32 0a2ecc93 40c02b96 90c4dc04 daef7f6a fe5c").toHex());
    // With 47 bytes of text this takes the branch for a full block and runs the counter over three
    // blocks; the 14-byte text of the first vector takes the padded branch.
    EXPECT_EQ(referenceSiv(hex("7f7e7d7c 7b7a7978 77767574 73727170 40414243 44454647 48494a4b 4c4d4e4f"),
                           {hex("00112233 44556677 8899aabb ccddeeff deaddada deaddada ffeeddcc bbaa9988 "
                                "77665544 33221100"),
                            hex("10203040 50607080 90a0"), hex("09f91102 9d74e35b d84156c5 635688c0")},
                           hex("74686973 20697320 736f6d65 20706c61 696e7465 78742074 6f20656e 63727970 "
                               "74207573 696e6720 5349562d 414553"))
                  .toHex(),
              hex("7bdb6e3b 432667eb 06f4d14b ff2fbd0f cb900f2f ddbe4043 26601965 c889bf17 dba77ceb 094fa663 "
                  "b7a3f748 ba8af829 ea64ad54 4a272e9c 485b62a3 fd5c0d")
                  .toHex());
}

struct SivSizes {
    const char *name;
    int associated;
    int plain;
};
// GoogleTest finds this by argument lookup and prints the name of a failed case instead of the raw
// bytes of the struct.
void PrintTo(const SivSizes &c, std::ostream *os) { *os << c.name; }

class AesSivSizes : public ::testing::TestWithParam<SivSizes> {};

// The wrapper is the construction with one block of associated data, then the nonce.
TEST_P(AesSivSizes, WrapperSealsAsTheConstructionAndOpensOnlyWhatItSealed)
{
    const QByteArray key = hex("7f7e7d7c7b7a797877767574737271704041424344454647 48494a4b4c4d4e4f");
    const QByteArray nonce = hex("09f911029d74e35bd84156c5635688c0");
    // The fill patterns below differ and change from byte to byte (1, 8, 15 and 5, 18, 31), so
    // blocks that were swapped, shifted or mixed up would not go unnoticed as they could with a
    // constant fill.
    QByteArray associated(GetParam().associated, '\0'), plain(GetParam().plain, '\0');
    for (qsizetype i = 0; i < associated.size(); ++i)
        associated[i] = static_cast<char>(i * 7 + 1);
    for (qsizetype i = 0; i < plain.size(); ++i)
        plain[i] = static_cast<char>(i * 13 + 5);

    QByteArray sealed;
    ASSERT_TRUE(aeadSeal(key, nonce, associated, plain, sealed));
    // The nonce comes second in the list; the other order would give a different IV.
    EXPECT_EQ(sealed.toHex(), referenceSiv(key, {associated, nonce}, plain).toHex());

    QByteArray opened;
    ASSERT_TRUE(aeadOpen(key, nonce, associated, sealed, opened));
    EXPECT_EQ(opened, plain);
    // Byte 0 lies in the IV and the last byte in the ciphertext, except for an empty text, where
    // the sealed form is just the 16 bytes of the IV and both positions fall into it.
    for (const qsizetype at : {qsizetype(0), sealed.size() - 1}) {
        QByteArray altered = sealed;
        altered[at] = static_cast<char>(altered[at] ^ 1);
        EXPECT_FALSE(aeadOpen(key, nonce, associated, altered, opened)) << "byte " << at;
    }
    EXPECT_FALSE(aeadOpen(key, nonce, associated + 'x', sealed, opened));
    // XOR with a single byte touches only the first byte of the nonce, 09 becoming 08: one wrong
    // bit must be enough to fail.
    EXPECT_FALSE(aeadOpen(key, xored(nonce, QByteArray(1, '\x01')), associated, sealed, opened));
}

// 15 and 16 bytes stand on either side of the padding rule, 400 bytes need 25 counter blocks, and
// a text of 0 bytes, as in the request's authenticator, leaves only the IV.
INSTANTIATE_TEST_SUITE_P(Sizes, AesSivSizes,
                         ::testing::Values(SivSizes{"Empty", 0, 0}, SivSizes{"NtsRequest", 100, 0},
                                           SivSizes{"ShortText", 48, 15}, SivSizes{"OneBlock", 48, 16},
                                           SivSizes{"Cookies", 160, 400}),
                         caseName);

TEST(AesSiv, UnusableKeyOrNonceFailsInsteadOfAborting)
{
    QByteArray sealed, plain;
    // An empty nonce has to fail with a key of the right length, and below a 16-byte key has to
    // fail with a nonce present, so each argument is tested by itself.
    EXPECT_FALSE(aeadSeal(QByteArray(32, 'k'), {}, "ad", "text", sealed));
    EXPECT_FALSE(aeadOpen(QByteArray(32, 'k'), {}, "ad", QByteArray(20, 's'), plain));
    EXPECT_FALSE(aeadSeal(QByteArray(16, 'k'), "nonce", "ad", "text", sealed));
    // 15 bytes cannot even hold the 16-byte IV that every sealed text begins with.
    EXPECT_FALSE(aeadOpen(QByteArray(32, 'k'), "nonce", "ad", QByteArray(15, 's'), plain));
    EXPECT_TRUE(sealed.isEmpty());
}

// ---- Key-exchange records ---------------------------------------------------------
QByteArray rec(uint16_t type, const QByteArray &body, bool critical = true) { return keRecord(type, body, critical); }
// Records are critical unless the caller says otherwise. The body 0 stands for NTPv4, and 15 in
// the next record for AEAD_AES_SIV_CMAC_256.
const QByteArray kProto = rec(kNextProtocol, be16(0));
const QByteArray kAead = rec(kAeadAlgorithm, be16(15));
const QByteArray kEnd = rec(kEndOfMessage, {});
// The size can be chosen so that the table can ask for an empty cookie or one of 1025 bytes; with
// its 4-byte header the default record is 104 bytes long.
QByteArray cookie(char c = 'c', int size = 100) { return rec(kNewCookie, QByteArray(size, c), false); }

TEST(NtsKeRequest, OffersNtpV4AndAesSivThenEnds)
{
    // Reads as type, length, body: 8001 0002 0000, then 8004 0002 000f, then 8000 0000. The top
    // bit of a type is the critical flag, and the closing record has no body.
    EXPECT_EQ(keRequest().toHex(), QByteArray("8001000200008004000200" "0f80000000"));
}

// The defaults describe an answer that hands out nothing: no cookies, an empty server name and
// port -1 for none given. A row therefore spells out only what the parser should have found.
struct KeCase {
    const char *name;
    QByteArray bytes;
    KeAnswer::Status status;
    int cookies = 0;
    const char *server = "";
    int port = -1;
    uint16_t code = 0;
};
void PrintTo(const KeCase &c, std::ostream *os) { *os << c.name; }

class KeRecords : public ::testing::TestWithParam<KeCase> {};

TEST_P(KeRecords, ParsedWithLimits)
{
    const KeCase &c = GetParam();
    const KeAnswer a = parseKeAnswer(c.bytes);
    EXPECT_EQ(static_cast<int>(a.status), static_cast<int>(c.status)) << a.detail.toStdString();
    // Checked whatever the status, so the rows also fix that a refused or malformed answer returns
    // no cookies, even if some were read before the fault.
    EXPECT_EQ(a.cookies.size(), c.cookies);
    EXPECT_EQ(a.server, QString::fromLatin1(c.server));
    EXPECT_EQ(a.port, c.port);
    // One expected code serves two fields; the status decides which of them it is compared with.
    if (c.status == KeAnswer::Status::Refused) {
        EXPECT_EQ(a.errorCode, c.code);
    }
    if (c.status == KeAnswer::Status::Warning) {
        EXPECT_EQ(a.warningCode, c.code);
    }
}

using S = KeAnswer::Status;
// Each cookie is filled with its own letter, starting at 'a', so the cookies of one answer differ.
QByteArray cookies(int n)
{
    QByteArray out;
    for (int i = 0; i < n; ++i)
        out += cookie(static_cast<char>('a' + i));
    return out;
}

// Eight cookies are accepted and nine make the answer malformed. An unknown record is skipped
// unless it is critical. An answer that merely stops early is Incomplete, not Malformed, because
// more bytes may still arrive: cookie().left(50) ends 46 bytes into a body of 100. That patience
// has a limit, and the last row goes beyond kMaxKeAnswer to show it. Bytes after the end record
// are malformed, and an error record wins over cookies already read.
INSTANTIATE_TEST_SUITE_P(
    Answers, KeRecords,
    ::testing::Values(
        KeCase{"OneCookie", kProto + kAead + cookie() + kEnd, S::Complete, 1},
        KeCase{"EightCookiesServerAndPort",
               kProto + kAead + cookies(8) + rec(kServer, "ntp.example.org") + rec(kPort, be16(4123)) + kEnd,
               S::Complete, 8, "ntp.example.org", 4123},
        KeCase{"RecordsInAnyOrder", cookie() + kAead + rec(kPort, be16(123), false) + kProto + kEnd, S::Complete, 1,
               "", 123},
        KeCase{"UnknownRecordNotCritical", kProto + rec(0x4001, "xyz", false) + kAead + cookie() + kEnd,
               S::Complete, 1},
        KeCase{"UnknownRecordCritical", kProto + rec(0x4001, "xyz") + kAead + cookie() + kEnd, S::Malformed},
        KeCase{"ErrorRecord", rec(kError, be16(1)) + kEnd, S::Refused, 0, "", -1, 1},
        KeCase{"ErrorOutweighsCookies", kProto + kAead + cookie() + rec(kError, be16(2)) + kEnd, S::Refused, 0, "",
               -1, 2},
        KeCase{"WarningRecord", kProto + kAead + cookie() + rec(kWarning, be16(7)) + kEnd, S::Warning, 0, "", -1, 7},
        KeCase{"NoCookie", kProto + kAead + kEnd, S::NoCookie},
        KeCase{"NoEndYet", kProto + kAead + cookie(), S::Incomplete, 1},
        KeCase{"HalfARecordHeader", kProto + QByteArray("\x80", 1), S::Incomplete},
        KeCase{"HalfARecordBody", kProto + cookie().left(50), S::Incomplete},
        KeCase{"BytesAfterTheEnd", kProto + kAead + cookie() + kEnd + kEnd, S::Malformed},
        KeCase{"EndWithABody", kProto + kAead + cookie() + rec(kEndOfMessage, "x"), S::Malformed},
        KeCase{"NoProtocolAgreed", rec(kNextProtocol, {}) + kAead + cookie() + kEnd, S::Malformed},
        KeCase{"AnotherProtocol", rec(kNextProtocol, be16(0x8000)) + kAead + cookie() + kEnd, S::Malformed},
        KeCase{"ProtocolTwice", kProto + kProto + kAead + cookie() + kEnd, S::Malformed},
        KeCase{"NoProtocolRecord", kAead + cookie() + kEnd, S::Malformed},
        KeCase{"AnotherAead", kProto + rec(kAeadAlgorithm, be16(16)) + cookie() + kEnd, S::Malformed},
        KeCase{"NoAeadRecord", kProto + cookie() + kEnd, S::Malformed},
        KeCase{"NineCookies", kProto + kAead + cookies(9) + kEnd, S::Malformed},
        KeCase{"EmptyCookie", kProto + kAead + cookie('c', 0) + kEnd, S::Malformed},
        KeCase{"HugeCookie", kProto + kAead + cookie('c', 1025) + kEnd, S::Malformed},
        KeCase{"ServerNameWithBlank", kProto + kAead + cookie() + rec(kServer, "a b") + kEnd, S::Malformed},
        KeCase{"ServerNameEmpty", kProto + kAead + cookie() + rec(kServer, {}) + kEnd, S::Malformed},
        KeCase{"PortZero", kProto + kAead + cookie() + rec(kPort, be16(0)) + kEnd, S::Malformed},
        KeCase{"PortOfThreeBytes", kProto + kAead + cookie() + rec(kPort, "\x01\x02\x03") + kEnd, S::Malformed},
        KeCase{"ErrorOfOneByte", rec(kError, "\x01") + kEnd, S::Malformed},
        KeCase{"EndlessStream", cookies(1) + QByteArray(kMaxKeAnswer, '\0'), S::Malformed}),
    caseName);

// ---- The request and the reply check -------------------------------------------------
const QByteArray kC2s(32, '\x11');
// The two directions have different keys, each 32 bytes long as AES-SIV needs here, and the
// distinct fill bytes make a mix-up of the two fail.
const QByteArray kS2c(32, '\x22');
const QByteArray kUid(32, '\x33');
// Eight bytes, the size of an NTP timestamp. A reply has to carry them back in its origin field.
const QByteArray kTransmit = hex("e1a2b3c4 d5e6f708");

// All parts are fixed, so each call gives the same identifier and transmit time, and a reply built
// from the constants matches a request made anew.
NtsRequest request() { return buildRequest(kC2s, QByteArray(100, 'K'), kUid, kTransmit, QByteArray(16, 'n')); }

TEST(NtsRequestPacket, CarriesIdentifierCookieAndAValidAuthenticator)
{
    const NtsRequest r = request();
    const QByteArray &d = r.datagram;
    // The 48-byte header is followed by the identifier (4 + 32), the cookie (4 + 100) and the
    // authenticator (4 header, 4 for two lengths, 16 nonce, 16 sealed). The offsets below follow
    // from these sizes.
    ASSERT_EQ(d.size(), 48 + 36 + 104 + 40);
    EXPECT_EQ(static_cast<uint8_t>(d[0]), 0x23); // version 4, client
    EXPECT_EQ(d.mid(1, 39), QByteArray(39, '\0'));
    EXPECT_EQ(d.mid(40, 8), kTransmit);
    // The length of an extension field includes its own 4-byte header: 0x24 is 36 for 32 bytes of
    // identifier, and 0x68 further down is 104 for 100 bytes of cookie.
    EXPECT_EQ(d.mid(48, 4).toHex(), QByteArray("01040024"));
    EXPECT_EQ(d.mid(52, 32), kUid);
    EXPECT_EQ(d.mid(84, 4).toHex(), QByteArray("02040068"));
    EXPECT_EQ(d.mid(88, 100), QByteArray(100, 'K'));
    // Type 0404, total length 0x28 = 40, then a nonce length and a ciphertext length of 16 each.
    // Nothing is encrypted, so the ciphertext is the bare IV.
    EXPECT_EQ(d.mid(188, 8).toHex(), QByteArray("0404002800100010"));
    EXPECT_EQ(d.mid(196, 16), QByteArray(16, 'n'));
    QByteArray plain;
    // The associated data is everything in front of the authenticator, 48 + 36 + 104 = 188 bytes.
    // The sealed part begins at 188 + 4 + 4 + 16 = 212.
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
    // Written as the whole first byte, so the leap and version bits stay zero.
    uint8_t mode = 4;
    uint8_t stratum = 1;
    // Must be exactly 4 bytes, and origin exactly 8: build() puts them in with replace(), which
    // would move all later bytes if the sizes differed.
    QByteArray refId = "LOCL";
    QByteArray origin = kTransmit;
    // These fields come before the authenticator and are covered by it; those in fieldsAfter are
    // not.
    std::vector<QByteArray> fieldsBefore = {extensionField(kFieldUniqueId, kUid)};
    bool authenticator = true;
    QByteArray key = kS2c;
    std::vector<QByteArray> fieldsAfter;
    // Runs on the finished datagram, so the damage it does is not sealed in with the rest.
    std::function<void(QByteArray &)> alter;

    QByteArray build() const
    {
        QByteArray d(48, '\0');
        d[0] = static_cast<char>(mode);
        d[1] = static_cast<char>(stratum);
        d.replace(12, 4, refId);
        // Origin, receive and transmit time stand at 24, 32 and 40. The last two lie half a second
        // apart, as the fraction 80000000 is one half.
        d.replace(24, 8, origin);
        d.replace(32, 8, hex("e1a2b3c5 00000000"));
        d.replace(40, 8, hex("e1a2b3c5 80000000"));
        for (const QByteArray &f : fieldsBefore)
            d += f;
        // The datagram as built so far goes in as associated data, so the header and the earlier
        // fields have to be complete by now. The sealed content is a fresh cookie in a field of
        // its own.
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
    // Starts as a reply that would be accepted, so the verdict can only come from what the case
    // changes.
    ReplyParts parts;
    GetParam().change(parts);
    EXPECT_EQ(static_cast<int>(checkReply(parts.build(), request(), kS2c)), static_cast<int>(GetParam().verdict));
}

// Gives a change that flips the lowest bit of one byte; a negative position counts from the end,
// -1 being the last byte. The position is captured by value because the inner function runs long
// after flip has returned.
const auto flip = [](qsizetype at) {
    return [at](ReplyParts &p) {
        p.alter = [at](QByteArray &d) {
            const qsizetype i = at < 0 ? d.size() + at : at;
            d[i] = static_cast<char>(d[i] ^ 0x01);
        };
    };
};
const QByteArray kOtherUid(32, '\x44');
// Makes the refusal a server sends when it cannot use the cookie: stratum 0 with NTSN and no
// authenticator. With no seal on it, the identifier is what ties it to the request beyond the
// header.
const auto nak = [](const QByteArray &uid) {
    return [uid](ReplyParts &p) {
        p.stratum = 0;
        p.refId = "NTSN";
        p.authenticator = false;
        p.fieldsBefore = {extensionField(kFieldUniqueId, uid)};
    };
};

// A datagram with the wrong mode, origin or length is NotOurs; one that fits the request but fails
// its proof is NotAuthenticated. Offset 35 lies in the receive time, 47 is the last byte of the
// transmit time, and 60 lies in the identifier, whose bytes run from 52 to 83. A field after the
// authenticator spoils the reply because no seal covers it, while an unknown field before it is
// accepted. A refusal counts only with our identifier.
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
                      // Has to come first, as it sets fieldsBefore itself and would undo the
                      // clearing.
                      nak(kUid)(p);
                      p.fieldsBefore.clear();
                  },
                  ReplyVerdict::NotOurs}),
    caseName);

// ---- Where the key exchange may send the NTP request ---------------------------------
net::Address address(const char *text, uint16_t port = 123)
{
    net::Address a;
    // Two views of the same storage; the text decides which one is filled in.
    auto &v4 = reinterpret_cast<sockaddr_in &>(a.storage);
    auto &v6 = reinterpret_cast<sockaddr_in6 &>(a.storage);
    if (::inet_pton(AF_INET, text, &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        a.length = sizeof v4;
    } else {
        EXPECT_EQ(::inet_pton(AF_INET6, text, &v6.sin6_addr), 1) << text;
        v6.sin6_family = AF_INET6;
        a.length = sizeof v6;
    }
    a.setPort(port);
    return a;
}

struct RedirectCase {
    const char *name;
    const char *to;
    const char *keServer;
    NtsRedirectRefusal refusal;
};
void PrintTo(const RedirectCase &c, std::ostream *os) { *os << c.name; }

class NtsRedirect : public ::testing::TestWithParam<RedirectCase> {};

TEST_P(NtsRedirect, AddressOfTheNtpServer)
{
    // Both addresses have the default port 123, so the verdict depends on the addresses alone.
    EXPECT_EQ(static_cast<int>(checkNtpAddress(address(GetParam().to), address(GetParam().keServer))),
              static_cast<int>(GetParam().refusal));
}

constexpr auto kRefused = NtsRedirectRefusal::LocalAddress;
constexpr auto kAllowed = NtsRedirectRefusal::None;
// The address of the key-exchange server matters only for loopback: it may point to loopback if it
// is loopback itself, even across families, as from ::1 to a mapped 127.0.0.2. Link-local stays
// refused in that case too. Mapped addresses are judged by the IPv4 address inside them.
INSTANTIATE_TEST_SUITE_P(
    Addresses, NtsRedirect,
    ::testing::Values(RedirectCase{"AnotherServer", "198.51.100.7", "192.0.2.1", kAllowed},
                      RedirectCase{"AnotherServerIpv6", "2001:db8::7", "192.0.2.1", kAllowed},
                      RedirectCase{"Loopback", "127.0.0.53", "192.0.2.1", kRefused},
                      RedirectCase{"LoopbackIpv6", "::1", "2001:db8::1", kRefused},
                      RedirectCase{"MappedLoopback", "::ffff:127.0.0.1", "2001:db8::1", kRefused},
                      RedirectCase{"Unspecified", "0.0.0.0", "192.0.2.1", kRefused},
                      RedirectCase{"UnspecifiedIpv6", "::", "2001:db8::1", kRefused},
                      RedirectCase{"LinkLocal", "169.254.1.1", "192.0.2.1", kRefused},
                      RedirectCase{"LinkLocalIpv6", "fe80::1", "2001:db8::1", kRefused},
                      RedirectCase{"Multicast", "224.0.1.1", "192.0.2.1", kRefused},
                      RedirectCase{"MulticastIpv6", "ff02::101", "2001:db8::1", kRefused},
                      RedirectCase{"Broadcast", "255.255.255.255", "192.0.2.1", kRefused},
                      // A server on this computer may name another address of it.
                      RedirectCase{"LoopbackFromLoopback", "127.0.0.2", "127.0.0.1", kAllowed},
                      RedirectCase{"MappedLoopbackFromLoopback", "::ffff:127.0.0.2", "::1", kAllowed},
                      RedirectCase{"LinkLocalFromLoopback", "fe80::1", "::1", kRefused}),
    caseName);

TEST(NtsRedirect, PortIsNtpsOrAnUnprivilegedOne)
{
    // 1024 and 65535 are the ends of the allowed range, and 123 is the one exception below it; the
    // refused ports include its neighbours 122 and 124 and the upper edge 1023.
    for (const int port : {123, 1024, 4123, 65535})
        EXPECT_EQ(checkNtpPort(port), kAllowed) << port;
    for (const int port : {7, 53, 122, 124, 1023})
        EXPECT_EQ(checkNtpPort(port), NtsRedirectRefusal::Port) << port;
}

TEST(NtsRedirect, NameWithAZoneIdentifierIsRefused)
{
    EXPECT_EQ(checkNtpName(QStringLiteral("fe80::1%lo")), NtsRedirectRefusal::ZoneIdentifier);
    EXPECT_EQ(checkNtpName(QStringLiteral("ntp.example")), kAllowed);
    // An answer without a server record leaves the name empty, so an empty name must pass.
    EXPECT_EQ(checkNtpName(QString()), kAllowed);
}

// Only blocks whose DER holds one of the names come back, decoded; line ends of either
// kind are read, anything that is not a whole, valid certificate block is passed over.
TEST(NtsTrustStore, CertificatesNamingOneOfTheNames)
{
    // The literals are split because C is a hex digit and would be taken into the escape before
    // it. The lengths cover the two leading bytes and the text: 2 + 11 for alpha, which leaves out
    // the dash, and 2 + 10 for beta.
    const QByteArray alpha("\x30\x0b" "CN=Alpha CA-", 13), beta("\x30\x0a" "CN=Beta CA", 12);
    const QByteArray first = "\x30\x82" + alpha + "payload one";
    const QByteArray second = "\x30\x82" + beta + "payload, two";
    const QByteArray third = "\x30\x82" "issuer " + alpha + " xy"; // 25 bytes, 26 above: both paddings
    // Breaks the base64 text every 16 characters, so a certificate of 26 bytes gives 36 characters
    // on lines of 16, 16 and 4 and has to be joined again by the reader.
    auto pem = [](const char *type, const QByteArray &der, const char *eol) {
        QByteArray text = QByteArray("-----BEGIN ") + type + "-----" + eol;
        const QByteArray body = der.toBase64();
        for (qsizetype at = 0; at < body.size(); at += 16)
            text += body.mid(at, 16) + eol;
        return text + "-----END " + type + "-----" + eol;
    };
    // Between the good certificates stand blocks that also contain alpha but must not be returned:
    // one of another type, one with characters that are not base64, and one without an end line.
    // The certificate after the bad block shows that reading goes on.
    const QByteArray bundle = "# a comment\n" + pem("CERTIFICATE", first, "\n") + pem("PRIVATE KEY", alpha, "\n")
        + pem("CERTIFICATE", second, "\r\n") + "-----BEGIN CERTIFICATE-----\n%%%notbase64" + alpha.toBase64()
        + "\n-----END CERTIFICATE-----\n" + pem("CERTIFICATE", third, "\n")
        + "-----BEGIN CERTIFICATE-----\n" + alpha.toBase64(); // cut short

    EXPECT_EQ(ntsCertificatesNaming(bundle, {alpha}), (std::vector<QByteArray>{first, third}));
    EXPECT_EQ(ntsCertificatesNaming(bundle, {beta}), std::vector<QByteArray>{second});
    // The result follows the order of the bundle, not that of the names asked for.
    EXPECT_EQ(ntsCertificatesNaming(bundle, {beta, alpha}), (std::vector<QByteArray>{first, second, third}));
    EXPECT_TRUE(ntsCertificatesNaming(bundle, {}).empty());
    // An empty byte string is found in any data, so without a rule of its own it would select
    // every certificate.
    EXPECT_TRUE(ntsCertificatesNaming(bundle, {QByteArray()}).empty()) << "an empty name names nothing";
    EXPECT_TRUE(ntsCertificatesNaming(bundle, {QByteArray("CN=Gamma")}).empty());

    // Read from a file in pieces of any size, a block cut anywhere, the same certificates.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("store.pem"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bundle) == bundle.size());
    // Closing writes out what QFile still buffers; the reader opens the path separately and needs
    // the whole bundle there.
    file.close();
    // Pieces of 1 and 5 bytes cut through every marker line, 27 is the length of the begin line
    // without its line end, and 4096 takes the whole bundle at once.
    for (const size_t piece : {size_t(1), size_t(5), size_t(27), size_t(64), size_t(4096)}) {
        std::vector<QByteArray> found;
        EXPECT_TRUE(ntsCertificatesNamingInFile(QFile::encodeName(path).constData(), {beta, alpha}, found, piece));
        EXPECT_EQ(found, (std::vector<QByteArray>{first, second, third})) << "pieces of " << piece;
    }
    std::vector<QByteArray> none;
    EXPECT_FALSE(ntsCertificatesNamingInFile(QFile::encodeName(folder.filePath(QStringLiteral("missing"))).constData(),
                                             {alpha}, none));
    // On Linux a folder can be opened for reading and fails only at the read, so this is another
    // path to false than the missing file.
    EXPECT_FALSE(ntsCertificatesNamingInFile(QFile::encodeName(folder.path()).constData(), {alpha}, none))
        << "a folder is no store";
    EXPECT_TRUE(none.empty());
}

} // namespace
