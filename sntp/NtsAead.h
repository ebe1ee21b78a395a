#pragma once
// AEAD_AES_SIV_CMAC_256 (the one algorithm the NTS client offers): a 32-byte key,
// one block of associated data and a nonce; the sealed text is the 16-byte
// synthetic IV followed by the ciphertext.
#include <QByteArray>
#include <cstddef>
#include <cstdint>

namespace nts {

inline constexpr uint16_t kAeadAesSivCmac256 = 15; // IANA AEAD algorithm number
inline constexpr qsizetype kAeadKeySize = 32;
inline constexpr qsizetype kAeadTagSize = 16;

// false (and sealed empty) when the key has the wrong size or the nonce is empty:
// the cipher library aborts the process on an empty nonce instead of failing.
bool aeadSeal(const QByteArray &key, const QByteArray &nonce, const QByteArray &associated,
              const QByteArray &plain, QByteArray &sealed);
// false when the text does not authenticate (or key and nonce are unusable as above).
bool aeadOpen(const QByteArray &key, const QByteArray &nonce, const QByteArray &associated,
              const QByteArray &sealed, QByteArray &plain);

} // namespace nts
