// The built program on sway: the focus and the stacking of its windows.
#include "SwayFixture.h"
#include "support/StandInWatcher.h"
#include "support/WaitUntil.h"

#include <QRect>
#include <gtest/gtest.h>
#include <algorithm>
#include <memory>

namespace {

const QString kMainWindow = kSwayMainWindow;
const QString kListEditor = QStringLiteral("Listen bearbeiten...");
const QString kAddEntry = QStringLiteral("Eintrag hinzufügen...");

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

// A window below the open modal windows that the user clicks: the list editor beside
// its entry dialog, or the main window beside both.
enum class Below { ListEditor, MainWindow };

struct ClickCase {
    const char *name;
    std::vector<Below> clicks;
};
void PrintTo(const ClickCase &c, std::ostream *os) { *os << c.name; }

class InnermostModal : public OnSway, public ::testing::WithParamInterface<ClickCase> {
protected:
    // A point of the window that no window above it covers, their title bars included.
    std::optional<QPoint> visiblePart(const QString &title)
    {
        const QStringList stack = floatingStack();
        const std::optional<SwayWindow> target = window(title);
        if (!target)
            return std::nullopt;
        std::vector<QRect> above;
        for (qsizetype i = stack.indexOf(title) + 1; i > 0 && i < stack.size(); ++i) {
            if (const std::optional<SwayWindow> w = window(stack.at(i)))
                above.push_back(w->rect.adjusted(-40, -40, 40, 40));
        }
        const QRect inside = target->rect.adjusted(10, 10, -10, -10);
        for (int y = inside.bottom(); y >= inside.top(); y -= 10) {
            for (int x = inside.left(); x <= inside.right(); x += 10) {
                const QPoint at(x, y);
                if (std::none_of(above.begin(), above.end(), [&](const QRect &r) { return r.contains(at); }))
                    return at;
            }
        }
        return std::nullopt;
    }

    // The entry dialog answers first: on top, the list editor below it, the main window
    // lowest; the focus with the entry dialog.
    bool innermostOnTop() const
    {
        return focusedTitle() == kAddEntry && floatingStack() == QStringList{kMainWindow, kListEditor, kAddEntry};
    }
};

// The main window, the list editor over it and the editor's entry dialog over that are
// open; the user clicks the windows below, one after the other. Sway gives the clicked
// window the focus and puts it on top; the windows above it in the chain come back over
// it, the entry dialog last, and keep the focus there: the keys the user types then reach
// the entry dialog, whose Enter adds the entry and closes it.
TEST_P(InnermostModal, ComesBackOnTopWithTheFocusAfterAClickOnAWindowBelow)
{
    QString why;
    ASSERT_TRUE(startKeyboard(&why)) << why.toStdString();
    ASSERT_TRUE(watchWindowEvents(&why)) << why.toStdString();
    quorvel.start({QStringLiteral("/s")});
    ASSERT_TRUE(focusComesTo(kMainWindow)) << "the focus is with " << focusedTitle().toStdString();
    // Sway puts every window of the program in the middle of the screen, where the list
    // editor would cover the main window: the user has moved it aside.
    ASSERT_TRUE(sway.swayCommand(QStringLiteral("[title=\"^Quorvel 2\\.2$\"] move position 20 40"), &why))
        << why.toStdString();
    ASSERT_TRUE(type({QStringLiteral("-M"), QStringLiteral("ctrl"), QStringLiteral("l"), QStringLiteral("-m"),
                      QStringLiteral("ctrl")},
                     &why))
        << why.toStdString();
    ASSERT_TRUE(focusComesTo(kListEditor)) << "the focus is with " << focusedTitle().toStdString();
    // The list of servers has the focus; the next control is its "Hinzufügen".
    ASSERT_TRUE(type({QStringLiteral("-k"), QStringLiteral("Tab"), QStringLiteral("-k"), QStringLiteral("space")}, &why))
        << why.toStdString();
    ASSERT_TRUE(waitUntil([&] { return innermostOnTop(); }, DisplaySession::kWaitMs))
        << "the entry dialog did not open on top with the focus; stack: "
        << floatingStack().join(QStringLiteral(", ")).toStdString();

    for (const Below below : GetParam().clicks) {
        const QString title = below == Below::ListEditor ? kListEditor : kMainWindow;
        SCOPED_TRACE(title.toStdString());
        const std::optional<QPoint> at = visiblePart(title);
        ASSERT_TRUE(at.has_value()) << "nothing of the window is visible";
        const std::size_t before = windowEvents().size();
        ASSERT_TRUE(click(*at, &why)) << why.toStdString();
        // Sway took the click: the window under the pointer got the focus.
        ASSERT_TRUE(waitUntil(
            [&] {
                const std::vector<WindowEvent> events = windowEvents();
                return std::any_of(events.begin() + static_cast<std::ptrdiff_t>(before), events.end(),
                                   [&](const WindowEvent &e) { return e.change == QLatin1String("focus") && e.title == title; });
            },
            DisplaySession::kWaitMs))
            << "sway did not give the clicked window the focus";
        EXPECT_TRUE(waitUntil([&] { return innermostOnTop(); }, DisplaySession::kWaitMs))
            << "the focus is with " << focusedTitle().toStdString() << "; stack: "
            << floatingStack().join(QStringLiteral(", ")).toStdString();
    }
    ASSERT_TRUE(type({QStringLiteral("ntp.example"), QStringLiteral("-k"), QStringLiteral("Return")}, &why))
        << why.toStdString();
    EXPECT_TRUE(waitUntil([&] { return !shown(kAddEntry); }, DisplaySession::kWaitMs))
        << "the keys did not reach the entry dialog; the focus is with " << focusedTitle().toStdString();
    EXPECT_TRUE(focusComesTo(kListEditor)) << "the focus is with " << focusedTitle().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Clicks, InnermostModal,
    ::testing::Values(ClickCase{"ListEditor", {Below::ListEditor}}, ClickCase{"MainWindow", {Below::MainWindow}},
                      ClickCase{"ListEditorThenMainWindowThenListEditor",
                                {Below::ListEditor, Below::MainWindow, Below::ListEditor}}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
