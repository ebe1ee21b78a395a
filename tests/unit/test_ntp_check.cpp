// The reply check refuses a time before this program was built, on every path: no
// server that knows the time sends one, and the build's moment is the same for every
// build of the same sources.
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
