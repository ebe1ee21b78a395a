// One Quorvel per desktop session: a second normal start hands over to the first
// and ends; "/a" always runs; a Quorvel that crashed blocks nothing.
#include "support/ProgramRun.h"
#include "support/Chrony.h"
#include "support/PrivateBus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>

namespace {

bool nameOwned(const QDBusConnection &bus)
{
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        if (bus.interface()->isServiceRegistered(QStringLiteral("io.github.quorvel.Quorvel")))
            return true;
        QThread::msleep(50);
    }
    return false;
}

TEST(SecondStart, HandsOverToTheRunningQuorvelAndEnds)
{
    ASSERT_TRUE(insideUserNamespace()) << "run through tests/support/sandbox.sh";
    PrivateSessionBus bus;
    ASSERT_TRUE(bus.start()) << bus.errorString().toStdString();
    QDBusConnection watcher = QDBusConnection::connectToBus(bus.address(), QStringLiteral("watcher"));
    ASSERT_TRUE(watcher.isConnected());
    Chrony chrony;
    ASSERT_TRUE(chrony.start()) << chrony.errorString().toStdString();

    ProgramRun quorvel;
    quorvel.writeIni("[snlist]\nnr=1\nnr1=127.0.0.1\n");
    quorvel.qpaPlatform = QStringLiteral("offscreen");
    quorvel.sessionBusAddress = bus.address();
    QProcess &first = quorvel.start({QStringLiteral("/s")});
    ASSERT_TRUE(first.waitForStarted(10000));
    ASSERT_TRUE(nameOwned(watcher)) << first.readAllStandardError().toStdString();

    // Another start of the same user, in the same session.
    ProgramRun again;
    again.writeIni("[snlist]\nnr=1\nnr1=127.0.0.1\n");
    again.qpaPlatform = QStringLiteral("offscreen");
    again.sessionBusAddress = bus.address();
    const RunResult second = again.run({QStringLiteral("/s")}, 20000);
    EXPECT_TRUE(second.endedByItself) << second.standardError.toStdString();
    EXPECT_EQ(second.exitCode, 0) << second.standardError.toStdString();
    EXPECT_EQ(first.state(), QProcess::Running);

    // The unattended update does not care what runs already.
    const RunResult update = again.run({QStringLiteral("/a"), QStringLiteral("/s")}, 20000);
    EXPECT_EQ(update.exitCode, 0) << update.standardError.toStdString();
    EXPECT_EQ(again.clockCalls().size(), 1u);

    // A crash leaves no stale claim behind: the next start runs on its own.
    ASSERT_GT(first.processId(), 0);
    ::kill(static_cast<pid_t>(first.processId()), SIGKILL);
    first.waitForFinished(5000);
    const RunResult after = again.run({QStringLiteral("/s")}, 4000);
    EXPECT_FALSE(after.endedByItself) << "ended instead of running: exit " << after.exitCode << ' '
                                      << after.standardError.toStdString();
}

} // namespace
