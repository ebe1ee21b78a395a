// Whether the time in an NTP reply may be used: one check for every path.
#include "sntp/NtpCheck.h"
#include "sntp/SNTPsend.h"
#include "support/FakeNtpServer.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {
NtpPacket header(uint8_t liVnMode, uint8_t stratum, const char *referenceId = "\x7F\0\0\x01",
                 uint32_t seconds = 0xC29C2440u, uint32_t fraction = 0x80000000u)
{
    QByteArray bytes = FakeNtpServer::packet(seconds, fraction);
    bytes[0] = static_cast<char>(liVnMode);
    bytes[1] = static_cast<char>(stratum);
    bytes.replace(12, 4, QByteArray(referenceId, 4));
    NtpPacket packet;
    std::memcpy(&packet, bytes.constData(), sizeof packet);
    return packet;
}
} // namespace

// Whether a reply's time may be used, whatever path brought it.
TEST(NtpReplyCheck, GivesOneVerdictPerHeader)
{
    struct Case {
        const char *name;
        NtpPacket reply;
        NtpVerdict verdict;
        std::string kissCode;
    };
    const Case cases[] = {
        {"ordinary", header(0x24, 2), NtpVerdict::Usable, ""},
        {"leap second ahead", header(0x64, 1), NtpVerdict::Usable, ""},
        {"leap second behind, version 3", header(0x9C, 3), NtpVerdict::Usable, ""},
        {"stratum 15", header(0x24, 15), NtpVerdict::Usable, ""},
        {"alarm: leap indicator 3", header(0xE4, 2), NtpVerdict::Unsynchronised, ""},
        {"stratum 16", header(0x24, 16), NtpVerdict::Unsynchronised, ""},
        {"stratum 255", header(0x24, 255), NtpVerdict::Unsynchronised, ""},
        {"alarm and a zero time", header(0xE4, 2, "\x7F\0\0\x01", 0, 0), NtpVerdict::Unsynchronised, ""},
        {"zero transmit time", header(0x24, 2, "\x7F\0\0\x01", 0, 0), NtpVerdict::ZeroTime, ""},
        {"zero seconds, some fraction", header(0x24, 2, "\x7F\0\0\x01", 0, 1), NtpVerdict::Usable, ""},
        {"kiss RATE", header(0xE4, 0, "RATE"), NtpVerdict::KissRate, "RATE"},
        {"kiss DENY", header(0xE4, 0, "DENY"), NtpVerdict::KissDenied, "DENY"},
        {"kiss RSTR", header(0x24, 0, "RSTR"), NtpVerdict::KissDenied, "RSTR"},
        {"kiss INIT", header(0xE4, 0, "INIT"), NtpVerdict::KissNotSynchronised, "INIT"},
        {"kiss STEP", header(0xE4, 0, "STEP"), NtpVerdict::KissNotSynchronised, "STEP"},
        {"kiss in lower case is another code", header(0xE4, 0, "rate"), NtpVerdict::KissOther, "rate"},
        {"kiss ACST", header(0xE4, 0, "ACST"), NtpVerdict::KissOther, "ACST"},
        {"kiss with a short code", header(0xE4, 0, "NO\0X"), NtpVerdict::KissOther, "NO"},
        {"kiss without a code", header(0x24, 0, "\0\0\0\0"), NtpVerdict::KissOther, ""},
        {"kiss with a zero time", header(0xE4, 0, "DENY", 0, 0), NtpVerdict::KissDenied, "DENY"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const NtpCheck check = checkNtpReply(c.reply);
        EXPECT_EQ(check.verdict, c.verdict);
        EXPECT_EQ(check.kissCode, c.kissCode);
    }
}
