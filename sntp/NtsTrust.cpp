#include "sntp/NtsTrust.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace {

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";

// Base64 with line breaks and padding; false for any other character.
bool decodeBase64(std::string_view text, QByteArray &out)
{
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
    if (count == 2)
        *to++ = static_cast<char>(bits >> 4);
    if (count == 3) {
        *to++ = static_cast<char>(bits >> 10);
        *to++ = static_cast<char>(bits >> 2);
    }
    out.truncate(to - out.data());
    return !out.isEmpty();
}

} // namespace

std::vector<QByteArray> ntsCertificatesNaming(const QByteArray &pemBundle, const std::vector<QByteArray> &names)
{
    std::vector<QByteArray> found;
    const std::string_view bundle(pemBundle.constData(), static_cast<size_t>(pemBundle.size()));
    QByteArray der;
    for (size_t at = bundle.find(kBegin); at != std::string_view::npos; at = bundle.find(kBegin, at)) {
        const size_t body = at + kBegin.size();
        const size_t end = bundle.find(kEnd, body);
        if (end == std::string_view::npos)
            break;
        at = end + kEnd.size();
        if (!decodeBase64(bundle.substr(body, end - body), der))
            continue;
        const bool named = std::any_of(names.begin(), names.end(), [&der](const QByteArray &name) {
            return !name.isEmpty()
                && ::memmem(der.constData(), static_cast<size_t>(der.size()), name.constData(),
                            static_cast<size_t>(name.size()))
                != nullptr;
        });
        if (named)
            found.push_back(der);
    }
    return found;
}

const char *ntsSystemTrustFile() { return QUORVEL_SYSTEM_TRUST_FILE; }
