// What Samba's `net time system` prints: the time, or a sign that there is no network.
#include "platform/NetTime.h"

#include <gtest/gtest.h>

namespace {

TEST(NetTimeTest, ReadsOnlyTheExactAnswerOfNetTimeSystem)
{
    struct Case {
        const char *output;
        std::optional<int64_t> unixMs;
    };
    const Case cases[] = {
        {"121704532026.15\n", 1797483195000LL},
        {"  020304052001.06  \n", 981173106000LL}, // blanks and line ends around it
        {"010100001970.00", 0},
        {"022900002024.59\n", 1709164859000LL}, // a leap day
        {"022900002023.00\n", std::nullopt},    // none that year
        {"123124002026.00\n", std::nullopt},    // hour 24
        {"121704532026.60\n", std::nullopt},    // second 60
        {"1217045326.15\n", std::nullopt},      // two-digit year
        {"121704532026\n", std::nullopt},       // no seconds
        {"x121704532026.15\n", std::nullopt},
        {"121704532026.15\nmore\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.output);
        EXPECT_EQ(parseNetTime(QByteArray(c.output)), c.unixMs);
    }
}

TEST(NetOutput, TellsNoNetworkFromAnUnansweringComputer)
{
    EXPECT_TRUE(netReportsNoNetwork("Can't contact server PC. Error NT_STATUS_NETWORK_UNREACHABLE\n"));
    EXPECT_TRUE(netReportsNoNetwork("ERROR: Could not determine network interfaces, you must use a interfaces config line\n"));
    EXPECT_FALSE(netReportsNoNetwork("Can't contact server PC. Error NT_STATUS_CONNECTION_REFUSED\n"));
    EXPECT_FALSE(netReportsNoNetwork("Can't contact server PC. Error NT_STATUS_HOST_UNREACHABLE\n"));
    EXPECT_FALSE(netReportsNoNetwork("121704532026.15\n"));
}

} // namespace
