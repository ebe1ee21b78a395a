// The built program on sway: the focus and the stacking of its windows.
#include "SwayFixture.h"
#include "support/StandInWatcher.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

const QString kMainWindow = kSwayMainWindow;
const QString kListEditor = QStringLiteral("Listen bearbeiten...");

class OnSway : public SwayFixture {};

// The ways the hidden main window comes back while a modal window is open; and the
// main window, back, given the focus by the user.
enum class Back { TrayMenu, SecondStart, PanelEnds, MainWindowFocused };

std::string backName(Back b)
{
    static const char *const names[] = {"TrayMenuAnzeigen", "SecondStart", "PanelEnds", "MainWindowFocused"};
    return names[static_cast<int>(b)];
}
void PrintTo(Back b, std::ostream *os) { *os << backName(b); }

class MainWindowBackOverAModal : public OnSway, public ::testing::WithParamInterface<Back> {};

// With the main window hidden in the tray and the list editor open from the tray menu,
// the main window comes back; the modal window is the one with the focus, on top.
TEST_P(MainWindowBackOverAModal, LeavesTheFocusWithTheModalWindow)
{
    StandInWatcher tray(sway.sessionBusAddress());
    QString why;
    ASSERT_TRUE(tray.start(&why)) << why.toStdString();
    quorvel.writeIni("[Einstellungen]\ntray=1\n");
    quorvel.start({QStringLiteral("/s")});
    ASSERT_TRUE(waitUntil([&] { return !tray.lastItem().isEmpty(); }, DisplaySession::kWaitMs)) << "no icon";
    ASSERT_FALSE(window(kMainWindow).has_value()) << "the main window shows beside the icon";

    ASSERT_TRUE(tray.click(QStringLiteral("Listen bearbeiten"), &why)) << why.toStdString();
    ASSERT_TRUE(focusComesTo(kListEditor)) << "the list editor did not open with the focus";
    std::unique_ptr<ProgramRun> again;
    switch (GetParam()) {
    case Back::TrayMenu:
    case Back::MainWindowFocused:
        ASSERT_TRUE(tray.click(QStringLiteral("Anzeigen"), &why)) << why.toStdString();
        break;
    case Back::SecondStart:
        again = std::make_unique<ProgramRun>();
        again->extraEnvironment = quorvel.extraEnvironment;
        again->sessionBusAddress = sway.sessionBusAddress();
        {
            const RunResult second = again->run({QStringLiteral("/s")}, DisplaySession::kWaitMs);
            ASSERT_TRUE(second.endedByItself && second.exitCode == 0) << second.standardError.toStdString();
        }
        break;
    case Back::PanelEnds:
        tray.stop();
        break;
    }
    ASSERT_TRUE(waitUntil([&] { return window(kMainWindow).has_value(); }, DisplaySession::kWaitMs))
        << "the main window did not come back";
    // Sway gives a window that maps the focus and puts it on top: the modal window
    // must take both back.
    EXPECT_TRUE(focusComesTo(kListEditor)) << "the focus is with " << focusedTitle().toStdString();
    if (GetParam() != Back::MainWindowFocused)
        return;
    // A click on the main window: sway gives it the focus and puts it on top (the
    // program may have taken both back before the tree can be read).
    ASSERT_TRUE(sway.swayCommand(QStringLiteral("[title=\"^Quorvel 2\\.2$\"] focus"), &why)) << why.toStdString();
    EXPECT_TRUE(focusComesTo(kListEditor)) << "the focus is with " << focusedTitle().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Ways, MainWindowBackOverAModal,
                         ::testing::Values(Back::TrayMenu, Back::SecondStart, Back::PanelEnds, Back::MainWindowFocused),
                         [](const auto &info) { return backName(info.param); });

TEST_F(OnSway, TheMainWindowOpensWithTheFocus)
{
    const QProcess &process = quorvel.start({QStringLiteral("/s")});
    ASSERT_TRUE(focusComesTo(kMainWindow)) << "the focus is with " << focusedTitle().toStdString();
    EXPECT_EQ(sway.focusedSwayWindow()->pid, process.processId());
}

} // namespace
