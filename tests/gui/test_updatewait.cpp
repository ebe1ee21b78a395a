// What happens while an update waits for its source must never change its result:
// a window kept open meanwhile does not age the time that is set.
#include "support/ClockService.h"
#include "support/FakeNtpServer.h"
#include "support/GuiFixture.h"
#include "support/WaitUntil.h"

#include "app/Forms.h"
#include "app/Unit1.h"
#include "dialogs/Unit7.h"
#include "platform/Clock.h"
#include "platform/DateTime.h"
#include "platform/Modal.h"
#include "platform/Wait.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>

#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <thread>
#include <utility>

namespace {

constexpr int64_t kEditorOpenUs = 40LL * 1000 * 1000;
// 1 January 2030, 12:00:00.250 UTC: what the server or the network PC says.
const QDateTime kSourceTime(QDate(2030, 1, 1), QTime(12, 0, 0, 250), QTimeZone::utc());

// The real clock, for what the clock service does with it.
int64_t localClockUsReal()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

enum class Source { Server, Computer };
enum class Path { Direct, ClockService };

struct WaitCase {
    const char *name;
    Source source;
    Path path;
    friend void PrintTo(const WaitCase &c, std::ostream *os) { *os << c.name; }
};

class UpdateWaitFixture : public GuiFixture {
protected:
    void SetUp() override
    {
        GuiFixture::SetUp();
        createWindows();
        Form1->show();
    }

    void TearDown() override
    {
        qputenv("PATH", m_oldPath);
        GuiFixture::TearDown();
    }

    void selectSource(Source source, const QString &address)
    {
        QRadioButton *button = source == Source::Server ? Form1->sn() : Form1->ln();
        button->setChecked(true);
        (source == Source::Server ? Form1->sntext() : Form1->lntext())->setEditText(address);
    }

    // A stand-in for net on PATH that prints the network PC's time and ends; each run
    // adds a line to runsLog().
    void netPrinting(const QDateTime &time)
    {
        const QString dir = configDir() + QStringLiteral("/bin");
        ASSERT_TRUE(QDir().mkpath(dir));
        QFile script(dir + QStringLiteral("/net"));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\necho run >> '" + QFile::encodeName(runsLog()) + "'\necho "
                     + time.toString(QStringLiteral("MMddhhmmyyyy.ss")).toLatin1() + "\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_oldPath = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(dir) + ':' + m_oldPath);
        setProcessRunner({});
    }

    // Opens the list editor as soon as the event loop turns (the update's wait), keeps it
    // open until the source has answered, lets 40 s pass on the local clock, closes it.
    void editorDuringTheWait(bool &openedDuringTheWait)
    {
        whenIdle([this, &openedDuringTheWait] {
            openedDuringTheWait = Form1->updating();
            const int readsBefore = localClockReads;
            whenIdle([this, readsBefore] {
                // The answer's moment is one read of the local clock.
                EXPECT_TRUE(waitUntil([&] { return localClockReads > readsBefore; }, 20000));
                localNowUs += kEditorOpenUs;
                Form7->close();
            });
            showModal(Form7);
        });
    }

    QString runsLog() const { return configDir() + QStringLiteral("/net-runs"); }
    int netRuns() const
    {
        QFile log(runsLog());
        return log.open(QIODevice::ReadOnly) ? int(log.readAll().count('\n')) : 0;
    }

    QByteArray m_oldPath;
};

// When the wait returns, the work's thread has ended and freed its thread-local memory:
// a program that ends right after an update leaves nothing of that thread behind, not
// even a thread still in its own end (Qt's threads are detached underneath).
std::atomic<bool> g_workThreadEnded{false};

struct EndOfThread {
    ~EndOfThread()
    {
        // A thread's last work, here slow as on a busy machine.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        g_workThreadEnded = true;
    }
};

TEST(BackgroundWork, ItsThreadHasEndedWhenTheResultIsBack)
{
    g_workThreadEnded = false;
    const int result = runInBackground([] {
        thread_local EndOfThread mark;
        (void)mark;
        return 7;
    });
    EXPECT_EQ(result, 7);
    EXPECT_TRUE(g_workThreadEnded);
}

class UpdateWait : public UpdateWaitFixture, public ::testing::WithParamInterface<WaitCase> {};


TEST_P(UpdateWait, AWindowOpenDuringTheWaitDoesNotAgeTheTimeThatIsSet)
{
    const WaitCase &c = GetParam();
    ClockService service;
    if (c.path == Path::ClockService) {
        if (ClockService::timedatedExecutable().isEmpty())
            GTEST_SKIP() << "systemd-timedated is not installed";
        // Qt keeps the first system bus of a process for good: the case needs a process of
        // its own, as ctest gives every test.
        if (::testing::UnitTest::GetInstance()->test_to_run_count() != 1)
            GTEST_SKIP() << "the clock service cases run alone (--gtest_filter)";
        ASSERT_TRUE(service.start()) << service.errorString().toStdString();
        ASSERT_TRUE(service.recordSetTimeCalls()) << service.errorString().toStdString();
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", service.address().toUtf8());
        clockAccepts = false; // no right here: the clock service sets it
        localNowUs = localClockUsReal();
    }
    std::unique_ptr<FakeNtpServer> server;
    if (c.source == Source::Server) {
        server = std::make_unique<FakeNtpServer>(123);
        // The reply keeps the update waiting long enough for the editor to open first.
        server->setAnswers({FakeNtpServer::Answer{FakeNtpServer::packetAt(kSourceTime), 1000}});
        selectSource(Source::Server, QStringLiteral("127.0.0.1"));
    } else {
        netPrinting(kSourceTime);
        selectSource(Source::Computer, QStringLiteral("pc"));
    }
    const int64_t answeredAtUs = localNowUs; // the local clock stands still until the editor closes

    bool openedDuringTheWait = false;
    editorDuringTheWait(openedDuringTheWait);
    QSignalSpy finished(Form1, &TForm1::updateFinished);
    QTest::mouseClick(Form1->findChild<QPushButton *>(QStringLiteral("Button1")), Qt::LeftButton);

    EXPECT_TRUE(openedDuringTheWait);
    EXPECT_EQ(finished.count(), 1);
    EXPECT_FALSE(Form1->updating());
    EXPECT_TRUE(Form1->lastUpdateDone()) << Form1->lastFailure().toStdString();
    // Whole seconds for net's answer.
    const int64_t sourceMs = c.source == Source::Server ? kSourceTime.toMSecsSinceEpoch()
                                                        : kSourceTime.toMSecsSinceEpoch() / 1000 * 1000;
    if (c.path == Path::Direct) {
        // 40 s passed here after the answer: the clock is set 40 s past the time the source said.
        ASSERT_EQ(clockCalls.size(), 1u);
        EXPECT_NEAR(double(systemTimeToUnixMs(clockCalls[0])), double(sourceMs + kEditorOpenUs / 1000), 100.0);
        // A server update reports its success; a network-PC update that worked says nothing.
        EXPECT_EQ(messages.size(), c.source == Source::Server ? 1u : 0u);
    } else {
        // The service moves the clock by the offset measured when the source answered.
        const std::vector<ClockCall> calls = service.clockCalls();
        ASSERT_EQ(calls.size(), 1u) << service.log().toStdString();
        const int64_t expectedOffsetMs = sourceMs - answeredAtUs / 1000;
        const int64_t appliedOffsetMs = calls[0].unixMs() - localClockUsReal() / 1000;
        // What is left is the real time from the call to here (the service's own work).
        EXPECT_NEAR(double(appliedOffsetMs), double(expectedOffsetMs), 1000.0);
        // From the window a normal user is asked for the password: the method's argument
        // and the message's flag both allow it.
        const std::vector<ClockService::SetTimeCall> setTime = service.setTimeCalls();
        ASSERT_EQ(setTime.size(), 1u);
        EXPECT_TRUE(setTime[0].relative);
        // Less the moments between the reply's arrival and its reading, which the real
        // clock counts and the one standing still here does not.
        EXPECT_NEAR(double(setTime[0].usec / 1000), double(expectedOffsetMs), 50.0);
        EXPECT_TRUE(setTime[0].interactive);
        EXPECT_TRUE(setTime[0].allowsInteraction);
    }
    if (c.source == Source::Computer) {
        EXPECT_EQ(netRuns(), 1);
    }
    for (const RecordedMessage &m : messages)
        EXPECT_FALSE(m.text.contains(QStringLiteral("nicht innerhalb"))) << m.text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    SourceAndPath, UpdateWait,
    ::testing::Values(WaitCase{"ServerDirect", Source::Server, Path::Direct},
                      WaitCase{"NetworkPcDirect", Source::Computer, Path::Direct},
                      WaitCase{"ServerClockService", Source::Server, Path::ClockService},
                      WaitCase{"NetworkPcClockService", Source::Computer, Path::ClockService}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
