// AES-SIV as NTS uses it (AEAD_AES_SIV_CMAC_256), held against RFC 5297's vectors.
#include "sntp/NtsAead.h"

#include <QByteArray>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace nts;

// Tests aeadSeal and aeadOpen in two stages. referenceSiv, put together from the small helpers for
// CMAC, doubling, XOR and a single AES block, must first reproduce two published vectors. It then
// gives the expected bytes for the wrapper over a table of sizes, where each sealed text is also
// opened again, both intact and with one thing altered. The last test covers keys, nonces and
// inputs that must be turned down. No state passes between tests, but a failure of the vectors
// makes the comparisons with the reference meaningless.
QByteArray hex(const char *text) { return QByteArray::fromHex(QByteArray(text).replace(' ', "")); }
const auto caseName = [](const auto &info) { return std::string(info.param.name); };

// A plain reading of the construction (S2V over CMAC, then CTR), on AES from the
// same library: it takes any number of associated-data blocks, so it can be held
// against the published vectors, and the wrapper against it.
QByteArray cmac(const QByteArray &key, const QByteArray &data)
{
    QByteArray out(16, '\0');
    EXPECT_EQ(gnutls_hmac_fast(GNUTLS_MAC_AES_CMAC_128, key.constData(), 16, data.constData(),
                               static_cast<size_t>(data.size()), out.data()),
              0);
    return out;
}

// Shifts the block left by one bit as a big-endian number and, if a bit falls out at the top,
// folds it back as 0x87: 40 00..00 becomes 80 00..00, and that in turn 00..00 87.
QByteArray dbl(const QByteArray &in)
{
    QByteArray out(16, '\0');
    for (int i = 0; i < 16; ++i)
        out[i] = static_cast<char>((static_cast<uint8_t>(in[i]) << 1) | (i < 15 ? static_cast<uint8_t>(in[i + 1]) >> 7 : 0));
    if (static_cast<uint8_t>(in[0]) & 0x80)
        out[15] = static_cast<char>(out[15] ^ 0x87);
    return out;
}

// Works on its own copy of a, so callers can pass d or the text without losing it. The range from
// at to at + b.size() must lie within a.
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
    gnutls_datum_t k{reinterpret_cast<unsigned char *>(const_cast<char *>(key.constData())), 16};
    gnutls_datum_t v{reinterpret_cast<unsigned char *>(iv.data()), 16};
    EXPECT_EQ(gnutls_cipher_init(&h, GNUTLS_CIPHER_AES_128_CBC, &k, &v), 0);
    QByteArray out(16, '\0');
    gnutls_cipher_encrypt2(h, block.constData(), 16, out.data(), 16);
    gnutls_cipher_deinit(h);
    return out;
}

// Expects a 32-byte key, split into a CMAC half and a counter-mode half, and puts the 16-byte IV
// in front of the ciphertext.
QByteArray referenceSiv(const QByteArray &key, const std::vector<QByteArray> &associated, const QByteArray &plain)
{
    const QByteArray k1 = key.left(16), k2 = key.mid(16);
    QByteArray d = cmac(k1, QByteArray(16, '\0'));
    for (const QByteArray &s : associated)
        d = xored(dbl(d), cmac(k1, s));
    QByteArray t;
    // From 16 bytes on, d goes into the end of the text: at offset 0 for exactly 16 bytes, at 384
    // for 400. A shorter text has no full block to take it and is padded instead.
    if (plain.size() >= 16) {
        t = xored(plain, d, plain.size() - 16);
    } else {
        QByteArray padded = plain + '\x80';
        padded.append(QByteArray(16 - padded.size(), '\0'));
        // Doubled once more, so a padded text cannot give the same input as a full block with
        // equal bytes.
        t = xored(dbl(d), padded);
    }
    const QByteArray v = cmac(k1, t);
    QByteArray counter = v;
    // These two bits are cleared in the counter only; the IV in v is returned as computed.
    counter[8] = static_cast<char>(counter[8] & 0x7F);
    counter[12] = static_cast<char>(counter[12] & 0x7F);
    QByteArray cipher;
    for (qsizetype at = 0; at < plain.size(); at += 16) {
        cipher += xored(aesBlock(k2, counter).left(plain.size() - at), plain.mid(at, 16));
        // Counts up as a big-endian number: the loop moves left only while a byte wraps from FF to
        // 0.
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
void PrintTo(const SivSizes &c, std::ostream *os) { *os << c.name; }

class AesSivSizes : public ::testing::TestWithParam<SivSizes> {};

// The wrapper is the construction with one block of associated data, then the nonce.
TEST_P(AesSivSizes, WrapperSealsAsTheConstructionAndOpensOnlyWhatItSealed)
{
    const QByteArray key = hex("7f7e7d7c7b7a797877767574737271704041424344454647 48494a4b4c4d4e4f");
    const QByteArray nonce = hex("09f911029d74e35bd84156c5635688c0");
    // Both buffers are filled with their own running pattern, so a wrapper that swapped or
    // displaced parts would not match the reference.
    QByteArray associated(GetParam().associated, '\0'), plain(GetParam().plain, '\0');
    for (qsizetype i = 0; i < associated.size(); ++i)
        associated[i] = static_cast<char>(i * 7 + 1);
    for (qsizetype i = 0; i < plain.size(); ++i)
        plain[i] = static_cast<char>(i * 13 + 5);

    QByteArray sealed;
    ASSERT_TRUE(aeadSeal(key, nonce, associated, plain, sealed));
    // A nonce is nothing special to the construction, only the last associated block, and so it
    // comes after the associated data here.
    EXPECT_EQ(sealed.toHex(), referenceSiv(key, {associated, nonce}, plain).toHex());

    QByteArray opened;
    ASSERT_TRUE(aeadOpen(key, nonce, associated, sealed, opened));
    EXPECT_EQ(opened, plain);
    // Flips a bit at each end: in the IV at the front and in the ciphertext at the back, or twice
    // in the IV if the text is empty.
    for (const qsizetype at : {qsizetype(0), sealed.size() - 1}) {
        QByteArray altered = sealed;
        altered[at] = static_cast<char>(altered[at] ^ 1);
        EXPECT_FALSE(aeadOpen(key, nonce, associated, altered, opened)) << "byte " << at;
    }
    EXPECT_FALSE(aeadOpen(key, nonce, associated + 'x', sealed, opened));
    // Only the first byte of the nonce changes, from 09 to 08.
    EXPECT_FALSE(aeadOpen(key, xored(nonce, QByteArray(1, '\x01')), associated, sealed, opened));
}

// The sizes cover both branches of the reference: 0 and 15 bytes are padded, 16 and 400 are not.
INSTANTIATE_TEST_SUITE_P(Sizes, AesSivSizes,
                         ::testing::Values(SivSizes{"Empty", 0, 0}, SivSizes{"NtsRequest", 100, 0},
                                           SivSizes{"ShortText", 48, 15}, SivSizes{"OneBlock", 48, 16},
                                           SivSizes{"Cookies", 160, 400}),
                         caseName);

TEST(AesSiv, UnusableKeyOrNonceFailsInsteadOfAborting)
{
    QByteArray sealed, plain;
    // Each call has one unusable argument: an empty nonce, then a key of 16 bytes instead of 32,
    // and for opening also an input one byte shorter than the IV.
    EXPECT_FALSE(aeadSeal(QByteArray(32, 'k'), {}, "ad", "text", sealed));
    EXPECT_FALSE(aeadOpen(QByteArray(32, 'k'), {}, "ad", QByteArray(20, 's'), plain));
    EXPECT_FALSE(aeadSeal(QByteArray(16, 'k'), "nonce", "ad", "text", sealed));
    EXPECT_FALSE(aeadOpen(QByteArray(32, 'k'), "nonce", "ad", QByteArray(15, 's'), plain));
    // A failed seal must leave nothing in the output that a caller could send by mistake.
    EXPECT_TRUE(sealed.isEmpty());
}

} // namespace
