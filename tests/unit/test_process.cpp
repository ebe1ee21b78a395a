// Running a program and waiting for it without freezing the program: what it
// printed, how it ended, and a bounded wait.
#include "platform/Process.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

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

} // namespace
