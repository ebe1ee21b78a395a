// Running a program and waiting for it without freezing the program: what it
// printed, how it ended, and a bounded wait.
#include "platform/Clock.h"
#include "platform/Process.h"
#include "support/WaitUntil.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>
#include <atomic>

namespace {

TEST(RunProcessTest, ReportsOutputStatusAndEnvironment)
{
    const ProcessResult r = runProcess(QStringLiteral("sh"),
                                       {QStringLiteral("-c"), QStringLiteral("echo \"out $QUORVEL_X\"; echo err >&2; exit 3")},
                                       {QStringLiteral("QUORVEL_X=a=b c")}, 10000);
    EXPECT_TRUE(r.started);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.standardOutput, QByteArray("out a=b c\n"));
    EXPECT_EQ(r.standardError, QByteArray("err\n"));
}

TEST(RunProcessTest, AMissingProgramDoesNotStart)
{
    const ProcessResult r = runProcess(QStringLiteral("/nonexistent/quorvel-no-such-program"), {}, {}, 10000);
    EXPECT_FALSE(r.started);
    EXPECT_FALSE(r.timedOut);
}

TEST(RunProcessTest, AProgramThatHangsIsKilledAtTheTimeOut)
{
    QElapsedTimer timer;
    timer.start();
    const ProcessResult r = runProcess(QStringLiteral("sleep"), {QStringLiteral("30")}, {}, 300);
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.exitCode, -1);
}

// Something keeps the loop busy past the program's end and past the time-out (a window
// opened meanwhile): the program answered, so there is no time-out, and the moment of
// its end is the one it ended at, not the one the wait was left at.
TEST(RunProcessTest, AWaitThatGoesOnAfterTheEndIsNoTimeOut)
{
    constexpr int kTimeoutMs = 3000;
    std::atomic<int64_t> nowUs{1000000};
    std::atomic<int> reads{0};
    setLocalClock([&] {
        ++reads;
        return nowUs.load();
    });
    QElapsedTimer sinceStart;
    bool endSeen = false;
    QTimer::singleShot(0, [&] {
        // The program's end is the one read of the local clock.
        endSeen = waitUntil([&] { return reads > 0; }, 20000);
        nowUs += 40LL * 1000 * 1000;
        waitUntil([] { return false; }, int(kTimeoutMs + 500 - sinceStart.elapsed()));
    });
    sinceStart.start();
    const ProcessResult r =
        runProcess(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("echo answer")}, {}, kTimeoutMs);
    setLocalClock({});
    EXPECT_TRUE(endSeen);
    EXPECT_GE(sinceStart.elapsed(), kTimeoutMs);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.standardOutput, QByteArray("answer\n"));
    EXPECT_EQ(r.endedAtUs, 1000000);
}

} // namespace
