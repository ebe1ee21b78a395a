// Whether the time in an NTP reply may be used: one check for every path. It also refuses
// a time before this program was built: no server that knows the time sends one, and the
// build's moment is the same for every build of the same sources.
#include "sntp/NtpCheck.h"
#include "sntp/SNTPsend.h"
#include "support/FakeNtpServer.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QTimeZone>
#include <cstring>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace {
// 29 February 2028, 12:00:00.500 UTC by default: after the build.
NtpPacket header(uint8_t liVnMode, uint8_t stratum, const char *referenceId = "\x7F\0\0\x01",
                 uint32_t seconds = 4044427200u, uint32_t fraction = 0x80000000u)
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

namespace {

NtpPacket packetOf(const QByteArray &bytes)
{
    NtpPacket p{};
    std::memcpy(&p, bytes.constData(), sizeof p);
    return p;
}

QByteArray withByte(QByteArray bytes, int index, int value)
{
    bytes[index] = static_cast<char>(value);
    return bytes;
}

QByteArray at(int64_t unixMs) { return FakeNtpServer::packetAt(QDateTime::fromMSecsSinceEpoch(unixMs, QTimeZone::utc())); }

// 15 January 2027, 08:00:00 UTC: the build's moment in these cases.
constexpr int64_t kBuilt = 1800000000;
constexpr int64_t kBuiltMs = kBuilt * 1000;

struct FloorCase {
    const char *name;
    QByteArray reply;
    NtpVerdict verdict;
    int64_t unixMs = 0; // BeforeBuild: the time it gave
};
void PrintTo(const FloorCase &c, std::ostream *os) { *os << c.name; }

class NtpCheckFloor : public ::testing::TestWithParam<FloorCase> {};

TEST_P(NtpCheckFloor, RefusesATimeBeforeTheBuild)
{
    const FloorCase &c = GetParam();
    const NtpCheck check = checkNtpReply(packetOf(c.reply), kBuilt);
    EXPECT_EQ(check.verdict, c.verdict);
    if (c.verdict == NtpVerdict::BeforeBuild) {
        EXPECT_EQ(check.unixMs, c.unixMs);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Times, NtpCheckFloor,
    ::testing::Values(
        FloorCase{"TheBuildsMoment", at(kBuiltMs), NtpVerdict::Usable},
        FloorCase{"AMillisecondBefore", at(kBuiltMs - 1), NtpVerdict::BeforeBuild, kBuiltMs - 1},
        FloorCase{"ASecondBefore", at(kBuiltMs - 1000), NtpVerdict::BeforeBuild, kBuiltMs - 1000},
        // The first second with the seconds word's top bit set: 20 January 1968, never a
        // negative time handed on to the clock.
        FloorCase{"Year1968", FakeNtpServer::packet(0x80000000u, 0), NtpVerdict::BeforeBuild, -61505152000LL},
        FloorCase{"Year2019", at(1546300800000LL), NtpVerdict::BeforeBuild, 1546300800000LL},
        FloorCase{"LastInstantOfEra0", FakeNtpServer::packet(0xFFFFFFFFu, 0xFFFFFFFFu), NtpVerdict::Usable},
        FloorCase{"Year2040InEra1", FakeNtpServer::packet(0x0754FD00u, 0), NtpVerdict::Usable},
        FloorCase{"LastSecondOfEra1", FakeNtpServer::packet(0x7FFFFFFFu, 0), NtpVerdict::Usable},
        // What the header says comes first: its words say more than the time.
        FloorCase{"ZeroTimeIsSaidAsSuch", FakeNtpServer::packet(0, 0), NtpVerdict::ZeroTime},
        FloorCase{"KissOfDeathWithAnOldTime",
                  withByte(FakeNtpServer::packet(0x80000000u, 0), 1, 0).replace(12, 4, "RATE"),
                  NtpVerdict::KissRate},
        FloorCase{"UnsynchronisedWithAnOldTime", withByte(FakeNtpServer::packet(0x80000000u, 0), 0, 0xE4),
                  NtpVerdict::Unsynchronised}),
    [](const auto &info) { return std::string(info.param.name); });

// Without a floor of its own the check takes the build's.
TEST(NtpCheckBuildTime, IsTheFloorUnlessOneIsGiven)
{
    const int64_t built = buildTimeUnixSeconds();
    EXPECT_EQ(checkNtpReply(packetOf(at(built * 1000 - 1000))).verdict, NtpVerdict::BeforeBuild);
    EXPECT_EQ(checkNtpReply(packetOf(at(built * 1000 + 86400000))).verdict, NtpVerdict::Usable);
    EXPECT_EQ(checkNtpReply(packetOf(at(built * 1000 - 1000)), built - 1).verdict, NtpVerdict::Usable);
}

// Configured without SOURCE_DATE_EPOCH, the build's moment is the date of the newest
// entry of debian/changelog, as a Debian package build of the same sources sets it.
TEST(NtpCheckBuildTime, IsTheNewestChangelogEntrysDate)
{
    if (std::string(QUORVEL_BUILD_TIME_FROM) != "debian/changelog")
        GTEST_SKIP() << "configured with SOURCE_DATE_EPOCH";
    QFile changelog(QStringLiteral(QUORVEL_SOURCE_DIR "/debian/changelog"));
    ASSERT_TRUE(changelog.open(QIODevice::ReadOnly));
    const QRegularExpression trailer(QStringLiteral("^ -- .*>  (.*)$"), QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = trailer.match(QString::fromUtf8(changelog.readAll()));
    ASSERT_TRUE(m.hasMatch());
    const QDateTime date = QDateTime::fromString(m.captured(1), Qt::RFC2822Date);
    ASSERT_TRUE(date.isValid()) << m.captured(1).toStdString();
    EXPECT_EQ(buildTimeUnixSeconds(), date.toSecsSinceEpoch());
}

} // namespace
