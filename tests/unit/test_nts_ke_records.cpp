// The records of the NTS key exchange: our request, and the server's answer parsed with limits.
#include "sntp/NtsKeRecords.h"

#include <QByteArray>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace {

using namespace nts;

// Checks in both directions the byte records exchanged before an NTS time request: the request is
// compared with fixed bytes, and hand-built answers go through the parser. Small helpers join a
// type, a length and a body into records, and the cases concatenate these into whole answers, so a
// case differs from a good answer in one spot. A single parameterised test parses the bytes and
// compares status, cookie count, server and port, plus the code where the status carries one.
QByteArray be16(uint16_t v)
{
    QByteArray out;
    out.append(static_cast<char>(v >> 8)).append(static_cast<char>(v & 0xFF));
    return out;
}
// GoogleTest accepts letters, digits and underscores in these names and needs them unique within
// the suite, so a new case name must have no blanks or hyphens.
const auto caseName = [](const auto &info) { return std::string(info.param.name); };

// Critical by default. The flag decides what an unknown type does: 0x4001 sent as critical spoils
// the answer, sent as not critical it is skipped.
QByteArray rec(uint16_t type, const QByteArray &body, bool critical = true) { return keRecord(type, body, critical); }
// Protocol 0 is NTPv4. This record, the AEAD record with 15, a cookie and the end record make the
// smallest answer that counts as complete.
const QByteArray kProto = rec(kNextProtocol, be16(0));
const QByteArray kAead = rec(kAeadAlgorithm, be16(15));
const QByteArray kEnd = rec(kEndOfMessage, {});
// With the defaults the record is 104 bytes, 4 of header and 100 of body. Cutting it to 50
// therefore leaves 46 body bytes where 100 are announced, which must read as incomplete, not
// malformed.
QByteArray cookie(char c = 'c', int size = 100) { return rec(kNewCookie, QByteArray(size, c), false); }

TEST(NtsKeRequest, OffersNtpV4AndAesSivThenEnds)
{
    // Three records: 8001 0002 0000, then 8004 0002 000f, then 8000 0000. The leading 8 is the
    // critical bit, the second pair of bytes the body length, and the end record has length 0.
    EXPECT_EQ(keRequest().toHex(), QByteArray("8001000200008004000200" "0f80000000"));
}

// The defaults are what an answer without usable data must give, so a malformed case that names
// just its status also checks that no cookie, server or port is left in the result.
struct KeCase {
    const char *name;
    QByteArray bytes;
    KeAnswer::Status status;
    int cookies = 0;
    const char *server = "";
    int port = -1;
    // Compared with the error code or the warning code, depending on the status; for other
    // statuses it is not looked at.
    uint16_t code = 0;
};
void PrintTo(const KeCase &c, std::ostream *os) { *os << c.name; }

class KeRecords : public ::testing::TestWithParam<KeCase> {};

TEST_P(KeRecords, ParsedWithLimits)
{
    const KeCase &c = GetParam();
    const KeAnswer a = parseKeAnswer(c.bytes);
    // The cast makes a mismatch print as two numbers, and the parser's own detail is added to say
    // why it decided so.
    EXPECT_EQ(static_cast<int>(a.status), static_cast<int>(c.status)) << a.detail.toStdString();
    EXPECT_EQ(a.cookies.size(), c.cookies);
    EXPECT_EQ(a.server, QString::fromLatin1(c.server));
    EXPECT_EQ(a.port, c.port);
    if (c.status == KeAnswer::Status::Refused) {
        EXPECT_EQ(a.errorCode, c.code);
    }
    if (c.status == KeAnswer::Status::Warning) {
        EXPECT_EQ(a.warningCode, c.code);
    }
}

using S = KeAnswer::Status;
// Bodies are filled with 'a', 'b' and so on, so the cookies differ. Eight are accepted; nine make
// the whole answer malformed, with none kept.
QByteArray cookies(int n)
{
    QByteArray out;
    for (int i = 0; i < n; ++i)
        out += cookie(static_cast<char>('a' + i));
    return out;
}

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

} // namespace
