// The SNTP client against a real NTP server: chronyd on 127.0.0.1:123 inside the test sandbox.
#include "sntp/SNTPsend.h"
#include "support/Chrony.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <cmath>
#include <csignal>
#include <gtest/gtest.h>

namespace {

double nowAsDateTime()
{
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 86400000.0 + 25569.0;
}

} // namespace

TEST(Chrony, AnswersTheClientWithItsOwnClock)
{
    Chrony chrony;
    ASSERT_TRUE(chrony.start()) << chrony.errorString().toStdString();

    // chronyd must run without any control of the clock.
    EXPECT_TRUE(chrony.log().contains(QStringLiteral("Disabled control of system clock")))
        << chrony.log().toStdString();

    TSNTPSend client;
    client.ServerHost = QStringLiteral("127.0.0.1");
    client.TimeoutMs = 3000;
    bool ok = false;
    // A server that has only just come up may miss the first request.
    for (int attempt = 0; attempt < 3 && !ok; ++attempt)
        ok = client.QueryServer();
    ASSERT_TRUE(ok) << chrony.log().toStdString();

    EXPECT_LT(std::fabs(client.ReplyTime() - nowAsDateTime()) * 86400.0, 1.0);
    const uint8_t liVnMode = client.Reply().LiVnMode;
    EXPECT_EQ(liVnMode & 7, 4) << "server mode";
    EXPECT_EQ((liVnMode >> 3) & 7, 3) << "answers in the request's version";
    EXPECT_EQ(client.Reply().Stratum, 8) << "local stratum 8";
}

TEST(Chrony, StopEndsTheServer)
{
    Chrony chrony;
    ASSERT_TRUE(chrony.start()) << chrony.errorString().toStdString();
    const pid_t pid = chrony.pid();
    QFile pidFile(QFileInfo(chrony.configPath()).dir().filePath(QStringLiteral("chronyd.pid")));
    ASSERT_TRUE(pidFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(pidFile.readAll().trimmed().toLongLong(), pid);

    chrony.stop();
    EXPECT_FALSE(chrony.isRunning());
    EXPECT_NE(::kill(pid, 0), 0) << "chronyd still runs";

    TSNTPSend client;
    client.ServerHost = QStringLiteral("127.0.0.1");
    client.TimeoutMs = 5000;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.QueryServer());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500)) << "port not refused";

    // The same helper can start it again.
    ASSERT_TRUE(chrony.start()) << chrony.errorString().toStdString();
    EXPECT_TRUE(client.QueryServer());
}
