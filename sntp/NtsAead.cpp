#include "sntp/NtsAead.h"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

namespace nts {
namespace {

class Cipher {
public:
    explicit Cipher(const QByteArray &key)
    {
        if (key.size() != kAeadKeySize)
            return;
        gnutls_datum_t datum{reinterpret_cast<unsigned char *>(const_cast<char *>(key.constData())),
                             static_cast<unsigned>(key.size())};
        if (gnutls_aead_cipher_init(&m_handle, GNUTLS_CIPHER_AES_128_SIV, &datum) < 0)
            m_handle = nullptr;
    }
    ~Cipher()
    {
        if (m_handle)
            gnutls_aead_cipher_deinit(m_handle);
    }
    Cipher(const Cipher &) = delete;
    Cipher &operator=(const Cipher &) = delete;
    gnutls_aead_cipher_hd_t get() const { return m_handle; }

private:
    gnutls_aead_cipher_hd_t m_handle = nullptr;
};

} // namespace

bool aeadSeal(const QByteArray &key, const QByteArray &nonce, const QByteArray &associated,
              const QByteArray &plain, QByteArray &sealed)
{
    sealed.clear();
    if (nonce.isEmpty())
        return false;
    const Cipher cipher(key);
    if (!cipher.get())
        return false;
    QByteArray out(plain.size() + kAeadTagSize, '\0');
    size_t outSize = static_cast<size_t>(out.size());
    if (gnutls_aead_cipher_encrypt(cipher.get(), nonce.constData(), static_cast<size_t>(nonce.size()),
                                   associated.constData(), static_cast<size_t>(associated.size()), kAeadTagSize,
                                   plain.constData(), static_cast<size_t>(plain.size()), out.data(), &outSize)
            < 0
        || outSize != static_cast<size_t>(out.size()))
        return false;
    sealed = out;
    return true;
}

bool aeadOpen(const QByteArray &key, const QByteArray &nonce, const QByteArray &associated,
              const QByteArray &sealed, QByteArray &plain)
{
    plain.clear();
    if (nonce.isEmpty() || sealed.size() < kAeadTagSize)
        return false;
    const Cipher cipher(key);
    if (!cipher.get())
        return false;
    QByteArray out(sealed.size() - kAeadTagSize, '\0');
    size_t outSize = static_cast<size_t>(out.size());
    // Room for at least one byte: an empty output buffer may be a null pointer.
    if (out.isEmpty())
        out.reserve(1);
    if (gnutls_aead_cipher_decrypt(cipher.get(), nonce.constData(), static_cast<size_t>(nonce.size()),
                                   associated.constData(), static_cast<size_t>(associated.size()), kAeadTagSize,
                                   sealed.constData(), static_cast<size_t>(sealed.size()), out.data(), &outSize)
            < 0
        || outSize != static_cast<size_t>(sealed.size() - kAeadTagSize))
        return false;
    plain = out;
    return true;
}

} // namespace nts
