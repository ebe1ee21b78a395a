/*
 * Picks out of a PEM bundle the certificates whose DER bytes contain one of the wanted names,
 * without parsing them. Both ways in share one scanner, which decodes each block into a reused
 * buffer, searches it and reports how far the text is used up. A bundle in memory needs no such
 * position; the file reader keeps the text from there on and appends the next piece, so a block
 * may span reads.
 */
#include "sntp/NtsTrust.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";

// Base64 with line breaks and padding; false for any other character.
bool decodeBase64(std::string_view text, QByteArray &out)
{
    // Built once, on the first call: 0 to 63 are data, -1 refuses the whole text, -2 is a blank to
    // skip, -3 is padding.
    static const auto table = [] {
        std::array<signed char, 256> t{};
        t.fill(-1);
        const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i)
            t[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
        for (const char space : {'\n', '\r', ' ', '\t'})
            t[static_cast<unsigned char>(space)] = -2;
        t['='] = -3;
        return t;
    }();
    // Room for the largest result, as the writes through to are unchecked: six characters reserve
    // 6 bytes and yield 4.
    out.resize(static_cast<qsizetype>(text.size() / 4 * 3 + 3));
    char *to = out.data();
    unsigned bits = 0;
    int count = 0;
    bool padded = false;
    for (const char ch : text) {
        const int v = table[static_cast<unsigned char>(ch)];
        if (v >= 0) {
            if (padded)
                return false;
            bits = (bits << 6) | static_cast<unsigned>(v);
            if (++count == 4) {
                *to++ = static_cast<char>(bits >> 16);
                *to++ = static_cast<char>(bits >> 8);
                *to++ = static_cast<char>(bits);
                bits = 0;
                count = 0;
            }
        } else if (v == -3) {
            padded = true;
        } else if (v == -1) {
            return false;
        }
    }
    if (count == 1)
        return false;
    // Two characters left over hold 12 bits, the top 8 being the byte: "QQ" is 16 and 16, so bits
    // is 1040, and 1040 >> 4 is 65, 'A'.
    if (count == 2)
        *to++ = static_cast<char>(bits >> 4);
    if (count == 3) {
        *to++ = static_cast<char>(bits >> 10);
        *to++ = static_cast<char>(bits >> 2);
    }
    out.truncate(to - out.data());
    return !out.isEmpty();
}

// Takes the complete certificate blocks of text, adding those that name one of names to
// found, and returns where the rest begins: a block not ended yet, or what may be the
// start of one. Read piece by piece or as a whole, a bundle gives the same certificates.
size_t takeBlocks(std::string_view text, const std::vector<QByteArray> &names, std::vector<QByteArray> &found,
                  QByteArray &der)
{
    size_t done = 0;
    for (;;) {
        const size_t at = text.find(kBegin, done);
        // The last 26 characters may begin a 27-character marker cut off by the end of the piece,
        // so they stay; std::max keeps a block already taken from being read twice.
        if (at == std::string_view::npos)
            return text.size() > kBegin.size() - 1 ? std::max(done, text.size() - (kBegin.size() - 1)) : done;
        const size_t body = at + kBegin.size();
        const size_t end = text.find(kEnd, body);
        // The opening marker stays in the rest, so the block is scanned again from its start when
        // more text has come.
        if (end == std::string_view::npos)
            return at;
        done = end + kEnd.size();
        if (!decodeBase64(text.substr(body, end - body), der))
            continue;
        // An empty name is skipped, since memmem would find it in every certificate.
        const bool named = std::any_of(names.begin(), names.end(), [&der](const QByteArray &name) {
            return !name.isEmpty()
                && ::memmem(der.constData(), static_cast<size_t>(der.size()), name.constData(),
                            static_cast<size_t>(name.size()))
                != nullptr;
        });
        if (named)
            found.push_back(der);
    }
}

} // namespace

std::vector<QByteArray> ntsCertificatesNaming(const QByteArray &pemBundle, const std::vector<QByteArray> &names)
{
    std::vector<QByteArray> found;
    QByteArray der;
    takeBlocks(std::string_view(pemBundle.constData(), static_cast<size_t>(pemBundle.size())), names, found, der);
    return found;
}

bool ntsCertificatesNamingInFile(const char *path, const std::vector<QByteArray> &names, std::vector<QByteArray> &found,
                                 size_t piece)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Fresh memory costs a page fault per page: the buffers stay small and are reused.
    std::vector<char> buffer(std::max<size_t>(piece, 1));
    std::string pending;
    pending.reserve(buffer.size() + 8192);
    QByteArray der;
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        // End of file is success, an unfinished block being dropped; after a read error found
        // still holds what earlier pieces added.
        if (got <= 0) {
            ::close(fd);
            return got == 0;
        }
        pending.append(buffer.data(), static_cast<size_t>(got));
        pending.erase(0, takeBlocks(pending, names, found, der));
    }
}

const char *ntsSystemTrustFile() { return QUORVEL_SYSTEM_TRUST_FILE; }
