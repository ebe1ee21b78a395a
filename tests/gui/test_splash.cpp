// The splash as the program creates it: shown or never mapped, out of the way of
// every message, and its start timing where the platform cannot fade a window.
#include "support/GuiFixture.h"

#include "app/CommandLine.h"
#include "app/Forms.h"
#include "app/Unit1.h"
#include "app/unitspl.h"
#include "platform/Errors.h"
#include "platform/Notify.h"
#include "support/WaitUntil.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QDeadlineTimer>
#include <QTest>
#include <QTimer>

namespace {

class SplashTest : public GuiFixture {
protected:
    // The windows as main() makes them: the splash shown and its timer running.
    void startProgram(const QStringList &arguments)
    {
        appSwitches() = parseSwitches(arguments);
        createForms();
    }

    void TearDown() override
    {
        destroyForms();
        appSwitches() = {};
        GuiFixture::TearDown();
    }
};

// Qt's warnings while fn runs.
QStringList warningsDuring(const std::function<void()> &fn)
{
    static QStringList *sink = nullptr;
    QStringList warnings;
    sink = &warnings;
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
        if (type != QtDebugMsg && type != QtInfoMsg)
            *sink << text;
    });
    fn();
    qInstallMessageHandler(previous);
    sink = nullptr;
    return warnings;
}

TEST_F(SplashTest, WithSTheSplashIsNeverMappedYetTheStartDecisionRuns)
{
    startProgram({QStringLiteral("/s")});
    // Never shown means never given a native window: nothing can be mapped.
    EXPECT_FALSE(spl->isVisible());
    EXPECT_EQ(spl->windowHandle(), nullptr);
    EXPECT_TRUE(spl->Timer()->isActive());
    EXPECT_TRUE(waitUntil([] { return Form1->isVisible(); }, 10000));
    EXPECT_FALSE(spl->Timer()->isActive());
    EXPECT_EQ(spl->windowHandle(), nullptr);
}

TEST_F(SplashTest, NoMessageIsEverShownWhileTheSplashIsVisible)
{
    struct Case {
        const char *what;
        std::function<void()> raise;
    };
    const Case cases[] = {
        {"message box", [] { showMessage(MsgKind::Warning, QStringLiteral("Text")); }},
        {"error handler", [] { guarded([] { throw QuorvelError(QStringLiteral("Fehlertext")); }); }},
    };
    std::vector<bool> splashVisible;
    onMessage = [&](const RecordedMessage &) { splashVisible.push_back(spl->isVisible()); };
    startProgram({});
    spl->Timer()->stop();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        splashVisible.clear();
        spl->show();
        ASSERT_TRUE(spl->isVisible());
        c.raise();
        ASSERT_EQ(splashVisible.size(), 1u);
        EXPECT_FALSE(splashVisible[0]);
    }
}

TEST_F(SplashTest, UnattendedStartWithEmptyServerReportsWithTheSplashGone)
{
    writeIni("[snlist]\nnr=1\nnr1=\n");
    std::vector<bool> splashVisible;
    onMessage = [&](const RecordedMessage &) { splashVisible.push_back(spl->isVisible()); };
    startProgram({QStringLiteral("/a")});
    QSignalSpy ends(Form1, &TForm1::programEnds);
    EXPECT_TRUE(spl->isVisible());
    ASSERT_TRUE(waitUntil([&] { return ends.count() == 1; }, 15000));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].kind, MsgKind::Error);
    EXPECT_TRUE(messages[0].text.startsWith(QStringLiteral("Es ist keine gültige SNTP-/NTP Server-Adresse gespeichert!")));
    ASSERT_EQ(splashVisible.size(), 1u);
    EXPECT_FALSE(splashVisible[0]);
}

// "/a" with a display where the program may not set the clock itself: the clock service
// may put a password prompt up, and the stay-on-top splash must not stand over it.
TEST_F(SplashTest, UnattendedStartHidesTheSplashBeforeTheClockServiceIsAsked)
{
    writeIni("[Einstellungen]\nsn=0\nln=1\n[lnlist]\nnr=1\nnr1=pc\n");
    clockAccepts = false; // the clock service is asked (the test sandbox has no system bus)
    std::vector<bool> splashVisible;
    setNotifier([&](const QString &, const QString &text) {
        notifications << text;
        splashVisible.push_back(spl->isVisible());
        return true;
    });
    startProgram({QStringLiteral("/a")});
    QSignalSpy ends(Form1, &TForm1::programEnds);
    EXPECT_TRUE(spl->isVisible());
    ASSERT_TRUE(waitUntil([&] { return ends.count() == 1; }, 15000));
    EXPECT_EQ(processes.size(), 1u);
    EXPECT_TRUE(messages.empty()); // no message box hid it
    ASSERT_EQ(splashVisible.size(), 1u) << "the failure was not reported";
    EXPECT_FALSE(splashVisible[0]);
}

TEST_F(SplashTest, WithoutWindowOpacityTheSplashShowsAtOnceAndKeepsTheStartTiming)
{
    // The test platform cannot change a window's opacity, as Wayland cannot.
    startProgram({});
    spl->Timer()->stop();
    EXPECT_FALSE(spl->fades());
    EXPECT_TRUE(spl->isVisible());
    QElapsedTimer clock;
    double lowestOpacity = 1.0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] { lowestOpacity = std::min(lowestOpacity, spl->windowOpacity()); });
    watch.start(5);
    const QStringList warnings = warningsDuring([&] {
        clock.start();
        spl->TimerTimer();
    });
    const qint64 elapsed = clock.elapsed();
    // Fade-in steps, the pause and the fade-out steps: 51 x 10 ms + 1000 ms + 51 x 10 ms.
    EXPECT_GE(elapsed, 2020);
    EXPECT_EQ(lowestOpacity, 1.0);
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(Form1->isVisible());
    EXPECT_FALSE(spl->isVisible());
}

} // namespace
