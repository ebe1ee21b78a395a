#include "FuzzChecks.h"

#include "sntp/NtsKeRecords.h"
#include "sntp/NtsPacket.h"

#include <QByteArray>

using namespace nts;

void checkNtsKeRecords(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(std::min<size_t>(size, 1 << 20)));
    const KeAnswer answer = parseKeAnswer(bytes);
    if (answer.status == KeAnswer::Status::Malformed)
        FUZZ_CHECK(answer.cookies.isEmpty());
    FUZZ_CHECK(answer.cookies.size() <= kMaxCookies);
    for (const QByteArray &cookie : answer.cookies)
        FUZZ_CHECK(!cookie.isEmpty() && cookie.size() <= kMaxCookieSize);
    if (answer.status == KeAnswer::Status::Incomplete || answer.status == KeAnswer::Status::Malformed)
        return;
    // Ended: the last record is the end of message, and every beginning of it waits for more.
    FUZZ_CHECK(bytes.size() >= 4 && bytes.size() <= kMaxKeAnswer);
    FUZZ_CHECK(bytes.right(4) == QByteArray("\x80\x00\x00\x00", 4) || bytes.right(4) == QByteArray(4, '\0'));
    for (qsizetype cut = 0; cut < bytes.size(); cut += 1 + cut / 8) {
        const KeAnswer part = parseKeAnswer(bytes.left(cut));
        FUZZ_CHECK(part.status == KeAnswer::Status::Incomplete);
    }
    FUZZ_CHECK(parseKeAnswer(bytes + QByteArray(4, '\0')).status == KeAnswer::Status::Malformed);
    if (answer.status == KeAnswer::Status::Complete) {
        FUZZ_CHECK(!answer.cookies.isEmpty());
        FUZZ_CHECK(answer.port == -1 || (answer.port >= 1 && answer.port <= 65535));
        FUZZ_CHECK(answer.server.size() <= kMaxServerNameSize);
    } else {
        FUZZ_CHECK(answer.cookies.isEmpty());
    }
}

namespace {

struct Exchange {
    QByteArray c2s = QByteArray(32, '\x11');
    QByteArray s2c = QByteArray(32, '\x22');
    NtsRequest request = buildRequest(c2s, QByteArray(64, 'K'), QByteArray(32, '\x33'), QByteArray("\xe1\xa2\xb3\xc4\xd5\xe6\xf7\x08", 8),
                                      QByteArray(16, 'n'));
    QByteArray reply;

    Exchange()
    {
        // No padding anywhere: every byte counts, so any change must be refused.
        QByteArray d(48, '\0');
        d[0] = 0x24;
        d[1] = 1;
        d.replace(24, 8, request.transmit);
        d.replace(40, 8, QByteArray("\xe1\xa2\xb3\xc5\x80\0\0\0", 8));
        d += extensionField(kFieldUniqueId, request.uniqueId);
        d += authenticatorField(s2c, QByteArray(16, 'N'), d, extensionField(kFieldCookie, QByteArray(64, 'C')));
        reply = d;
    }
};

} // namespace

void checkNtsReply(const uint8_t *data, size_t size)
{
    static const Exchange x;
    FUZZ_CHECK(checkReply(x.reply, x.request, x.s2c) == ReplyVerdict::Accepted);

    const QByteArray input(reinterpret_cast<const char *>(data), static_cast<qsizetype>(std::min<size_t>(size, 65536)));
    QByteArray datagram = x.reply;
    for (qsizetype i = 0; i < input.size(); ++i) {
        if (i < datagram.size())
            datagram[i] = static_cast<char>(datagram[i] ^ input[i]);
        else
            datagram.append(input[i]);
    }
    const ReplyVerdict verdict = checkReply(datagram, x.request, x.s2c);
    FUZZ_CHECK((verdict == ReplyVerdict::Accepted) == (datagram == x.reply));
    if (verdict == ReplyVerdict::Nak) {
        FUZZ_CHECK(datagram[1] == 0 && datagram.mid(12, 4) == "NTSN");
        FUZZ_CHECK(datagram.mid(24, 8) == x.request.transmit);
        FUZZ_CHECK(datagram.contains(x.request.uniqueId));
    }
    FUZZ_CHECK(checkReply(input, x.request, x.s2c) != ReplyVerdict::Accepted || input == x.reply);
}
