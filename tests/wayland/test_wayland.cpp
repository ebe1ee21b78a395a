// The program on a Wayland desktop: weston with Qt's own title bars, driven with the
// pointer and the keyboard as a user would.
#include "Session.h"
#include "support/ProgramRun.h"

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>
#include <iostream>
#include <algorithm>
#include <map>
#include <optional>

namespace {

constexpr int kAppearMs = 30000;
const QString kMain = QStringLiteral("Quorvel 2.2");
const QString kListEditor = QStringLiteral("Listen bearbeiten...");
const QString kAddEntry = QStringLiteral("Eintrag hinzufügen...");
const QString kChangeEntry = QStringLiteral("Eintrag ändern...");

class WestonDesktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString why;
        if (!session.start(&why)) {
            if (mustNotSkip())
                FAIL() << why.toStdString();
            GTEST_SKIP() << "no Wayland desktop here: " << why.toStdString();
        }
        program.extraEnvironment = session.programEnvironment();
        program.standardErrorToFile = true;
    }

    void TearDown() override
    {
        if (HasFailure()) {
            const QString shot = QStringLiteral("/tmp/quorvel-wayland-%1.png")
                                     .arg(QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name())
                                              .replace(QLatin1Char('/'), QLatin1Char('-')));
            session.screenshot(shot);
            std::cerr << "screen: " << shot.toStdString() << "\nprogram's standard error:\n"
                      << program.standardError().right(3000).toStdString() << '\n';
        }
        program.stop();
    }

    // A window by title, once it is there (a test failure when it does not come).
    QRect frameOf(const QString &title)
    {
        const std::optional<ShownWindow> shown = session.waitForWindow(title, kAppearMs);
        EXPECT_TRUE(shown.has_value()) << "no window " << title.toStdString();
        return shown ? shown->frame : QRect();
    }

    // The main window's central area starts below its menu bar.
    QPoint inMain(QPoint at)
    {
        const QRect frame = frameOf(kMain);
        const int menuBar = frame.height() - TitleBar::kTop - TitleBar::kSide - 97;
        return TitleBar::content(frame, at + QPoint(0, menuBar));
    }

    bool windowGone(const QString &title)
    {
        return waitUntil([&] { return !session.window(title).has_value(); }, kAppearMs);
    }

    // The program's protocol log (WAYLAND_DEBUG=client) from `from` on, once the program
    // has had `news` from weston (e.g. "wl_pointer@N.enter("): whether `then` followed.
    bool followed(qsizetype from, const QString &news, const QRegularExpression &then)
    {
        const QString log = program.standardError().mid(from);
        const QRegularExpressionMatch heard =
            QRegularExpression(QStringLiteral("\\] ") + news).match(log);
        return heard.hasMatch() && then.match(log, heard.capturedEnd()).hasMatch();
    }

    // Waits until, after `news` reached the program, the program made a frame and weston
    // took it (the frame's callback came back), or until the program ended: whatever the
    // news made the program paint has met the compositor's checks.
    bool framedAfter(qsizetype from, const QString &news)
    {
        static const QRegularExpression frame(QStringLiteral("-> wl_surface@\\d+\\.frame\\(new id wl_callback@(\\d+)\\)"));
        return waitUntil(
            [&] {
                if (!program.running())
                    return true;
                const QString log = program.standardError().mid(from);
                const QRegularExpressionMatch heard = QRegularExpression(QStringLiteral("\\] ") + news).match(log);
                if (!heard.hasMatch())
                    return false;
                for (QRegularExpressionMatchIterator it = frame.globalMatch(log, heard.capturedEnd()); it.hasNext();) {
                    const QRegularExpressionMatch asked = it.next();
                    if (log.indexOf(QStringLiteral("] wl_callback@%1.done(").arg(asked.captured(1)), asked.capturedEnd()) >= 0)
                        return true;
                }
                return false;
            },
            kAppearMs);
    }

    // A click on the window's maximize button, and the pointer over a push button of the
    // window (at `button`) and off again. The frame that ended the connection came with
    // the first repaint after the click: the pointer entering and leaving a button makes
    // one. A fixed window is back at `fixed` (its frame) afterwards.
    void pressMaximize(const QString &title, QPoint button, const QRect &fixed)
    {
        qsizetype from = program.standardError().size();
        session.click(TitleBar::maximizeButton(session.window(title)->frame));
        // Weston answers the request with the state it gives, which the program takes.
        static const QRegularExpression taken(QStringLiteral("-> xdg_surface@\\d+\\.ack_configure\\("));
        ASSERT_TRUE(waitUntil([&] { return !program.running() || followed(from, pointer("button"), taken); }, kAppearMs));
        from = program.standardError().size();
        session.moveTo(button);
        ASSERT_TRUE(framedAfter(from, pointer("enter")));
        from = program.standardError().size();
        session.moveTo(QPoint(990, 730));
        ASSERT_TRUE(framedAfter(from, pointer("leave")));
        ASSERT_TRUE(program.running()) << program.standardError().right(500).toStdString();
        if (fixed.isNull())
            return;
        std::optional<ShownWindow> after;
        EXPECT_TRUE(waitUntil(
            [&] {
                after = session.window(title);
                return !program.running() || (after && after->frame.size() == fixed.size());
            },
            10000));
        ASSERT_TRUE(after.has_value());
        EXPECT_EQ(after->frame, fixed);
        ASSERT_TRUE(program.running());
    }

    // The pointer's news as the log shows them.
    static QString pointer(const char *event) { return QStringLiteral("wl_pointer@\\d+\\.%1\\(").arg(QLatin1String(event)); }

    Desktop session; // declared first: the program ends before its display
    ProgramRun program;
};

// An empty spot of the main window: a click there only gives it the focus.
const QPoint kMainEmpty(150, 77);

TEST_F(WestonDesktop, StartWithTheSplashPrintsNoOpacityWarning)
{
    program.start({});
    bool sawSplash = false;
    ASSERT_TRUE(waitUntil(
        [&] {
            sawSplash = sawSplash || session.window(QStringLiteral("spl")).has_value();
            return session.window(kMain).has_value() || !program.running();
        },
        kAppearMs));
    EXPECT_TRUE(sawSplash);
    EXPECT_TRUE(program.running());
    program.stop();
    const QString err = program.standardError();
    EXPECT_FALSE(err.contains(QStringLiteral("opacity"), Qt::CaseInsensitive)) << err.toStdString();
}

TEST_F(WestonDesktop, ClicksOnTheTitleBarLeaveTheProgramRunning)
{
    program.extraEnvironment.insert(QStringLiteral("WAYLAND_DEBUG"), QStringLiteral("client"));
    program.start({QStringLiteral("/s")});
    const QRect frame = frameOf(kMain);
    ASSERT_TRUE(frame.isValid());
    const QPoint title = TitleBar::titleArea(frame);
    session.click(title);
    session.xdotool({QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"), QStringLiteral("1")});
    session.click(title, 3);
    session.key(QStringLiteral("Escape"));
    // Over a button and off again: the window paints with whatever state it was given.
    qsizetype from = program.standardError().size();
    session.moveTo(inMain({320, 76}));
    ASSERT_TRUE(framedAfter(from, pointer("enter")));
    from = program.standardError().size();
    session.moveTo(inMain(kMainEmpty));
    ASSERT_TRUE(framedAfter(from, pointer("leave")));
    ASSERT_TRUE(program.running());
    ASSERT_TRUE(session.window(kMain).has_value());
    session.click(TitleBar::minimizeButton(session.window(kMain)->frame));
    // Weston takes a minimized window off the screen.
    EXPECT_TRUE(waitUntil([&] { return !program.running() || !session.window(kMain).has_value(); }, kAppearMs));
    EXPECT_TRUE(program.running());
    EXPECT_FALSE(program.standardError().contains(QStringLiteral("Protocol error")));
}

// One way to reach a window: a click at a point of a window (given in the window's
// designed coordinates; for the main window below its menu bar), or key presses.
// Windows are opened by their shortcuts, not through a menu: weston closes a menu at
// once when a key was released before the menu asked for its grab (it takes the grab
// for a stale one), which a quick key press on a busy machine often does.
struct Step {
    QString window;
    QPoint at;
    QString keys;
};

Step clickIn(const QString &window, QPoint at) { return {window, at, {}}; }
Step keys(const QString &keys) { return {{}, {}, keys}; }

struct TitleBarCase {
    const char *name;
    QString title;
    QByteArray ini;
    std::vector<Step> open;
    // A push button of the window: the pointer over it makes the window paint. Negative
    // coordinates count from the right and bottom edges.
    QPoint button;
    bool fixedSize;
};

void PrintTo(const TitleBarCase &c, std::ostream *os) { *os << c.name; }

class MaximizeButton : public WestonDesktop, public ::testing::WithParamInterface<TitleBarCase> {};

TEST_P(MaximizeButton, KeepsTheProgramRunningAndAFixedWindowAtItsSize)
{
    const TitleBarCase &c = GetParam();
    program.writeIni(c.ini);
    program.extraEnvironment.insert(QStringLiteral("WAYLAND_DEBUG"), QStringLiteral("client"));
    program.start({QStringLiteral("/s")});
    for (const Step &step : c.open) {
        if (!step.keys.isEmpty()) {
            session.key(step.keys);
            continue;
        }
        const QPoint at = step.window == kMain ? inMain(step.at) : TitleBar::content(frameOf(step.window), step.at);
        session.click(at);
    }
    const QRect before = frameOf(c.title);
    ASSERT_TRUE(before.isValid());

    const auto buttonAt = [&](const QRect &frame) {
        const QPoint inside = c.title == kMain ? inMain(c.button) : TitleBar::content(frame, c.button);
        const QPoint corner = frame.bottomRight() - QPoint(TitleBar::kSide, TitleBar::kSide);
        return QPoint(c.button.x() < 0 ? corner.x() + c.button.x() : inside.x(),
                      c.button.y() < 0 ? corner.y() + c.button.y() : inside.y());
    };
    for (int press = 1; press <= 2; ++press) {
        SCOPED_TRACE(press);
        pressMaximize(c.title, buttonAt(before), c.fixedSize ? before : QRect());
        if (HasFatalFailure())
            return;
    }
    EXPECT_TRUE(program.running());
    EXPECT_FALSE(program.standardError().contains(QStringLiteral("Protocol error")));
}

INSTANTIATE_TEST_SUITE_P(
    Windows, MaximizeButton,
    ::testing::Values(
        TitleBarCase{"MainWindow", kMain, "", {}, {320, 76}, true},
        TitleBarCase{"ListEditor", kListEditor, "", {clickIn(kMain, kMainEmpty), keys("ctrl+l")}, {477, 188}, true},
        TitleBarCase{"Settings", "Einstellungen", "", {clickIn(kMain, kMainEmpty), keys("ctrl+e")}, {205, 292}, true},
        TitleBarCase{"About", QString::fromUtf8("Über"), "", {clickIn(kMain, {23, 73})}, {285, 140}, true},
        TitleBarCase{"AddServer",
                     kAddEntry,
                     "",
                     {clickIn(kMain, kMainEmpty), keys("ctrl+l"), clickIn(kListEditor, {212, 36})},
                     {221, 26},
                     true},
        TitleBarCase{"ChangeServer",
                     kChangeEntry,
                     "[snlist]\nnr=1\nnr1=a.example\n",
                     {clickIn(kMain, kMainEmpty), keys("ctrl+l"), clickIn(kListEditor, {56, 32}),
                      clickIn(kListEditor, {213, 100})},
                     {221, 26},
                     true},
        TitleBarCase{"MessageBox",
                     "Warnung",
                     "",
                     {clickIn(kMain, kMainEmpty), keys("ctrl+l"), clickIn(kListEditor, {213, 68})},
                     {-50, -22},
                     true},
        // The two network-PC dialogs may change their size: maximizing them is theirs.
        TitleBarCase{"AddPc",
                     kAddEntry,
                     "",
                     {clickIn(kMain, kMainEmpty), keys("ctrl+l"), clickIn(kListEditor, {316, 36})},
                     {221, 26},
                     false},
        TitleBarCase{"ChangePc",
                     kChangeEntry,
                     "[lnlist]\nnr=1\nnr1=PC1\n",
                     {clickIn(kMain, kMainEmpty), keys("ctrl+l"), clickIn(kListEditor, {432, 32}),
                      clickIn(kListEditor, {317, 100})},
                     {221, 26},
                     false}),
    [](const ::testing::TestParamInfo<TitleBarCase> &info) { return std::string(info.param.name); });

// The user maximizes the fixed main window, and after a pause once more: the pause puts
// the second click after the two seconds the program gives a compositor to answer the
// first. Each time the window stays at its size, and the program runs on.
TEST_F(WestonDesktop, AFixedWindowMaximizedAgainAfterAPauseKeepsItsSize)
{
    program.extraEnvironment.insert(QStringLiteral("WAYLAND_DEBUG"), QStringLiteral("client"));
    program.start({QStringLiteral("/s")});
    const QRect before = frameOf(kMain);
    ASSERT_TRUE(before.isValid());
    const QDeadlineTimer pause(2500);
    pressMaximize(kMain, inMain({320, 76}), before);
    if (HasFatalFailure())
        return;
    QTest::qWait(static_cast<int>(pause.remainingTime()));
    pressMaximize(kMain, inMain({320, 76}), before);
    EXPECT_FALSE(program.standardError().contains(QStringLiteral("Protocol error")));
}

// The list editor and its entry dialog are open over the main window, each window with a
// part that the others leave visible; the user clicks the list editor, then the main
// window, then the list editor again. Weston gives a clicked window the focus; the entry
// dialog stays on top, above the list editor above the main window, and the keys the
// user types reach it: its Enter adds the entry and closes it.
TEST_F(WestonDesktop, TheEntryDialogStaysOnTopWithTheFocusAfterClicksOnTheWindowsBelow)
{
    // The pointer's events the program receives show that weston has acted on a click.
    program.extraEnvironment.insert(QStringLiteral("WAYLAND_DEBUG"), QStringLiteral("client"));
    program.start({QStringLiteral("/s")});
    ASSERT_TRUE(session.drag(kMain, {10, 40}));
    session.click(inMain(kMainEmpty));
    session.key(QStringLiteral("ctrl+l"));
    const QRect editor = frameOf(kListEditor);
    ASSERT_TRUE(editor.isValid());
    ASSERT_TRUE(session.drag(kListEditor, QPoint(990, 730) - QPoint(editor.width(), editor.height())));
    session.click(TitleBar::content(frameOf(kListEditor), {212, 36}));
    ASSERT_TRUE(frameOf(kAddEntry).isValid());

    const auto stack = [&] {
        QStringList titles; // from the top down
        for (const ShownWindow &w : session.windows()) {
            if (w.title == kMain || w.title == kListEditor || w.title == kAddEntry)
                titles << w.title;
        }
        return titles;
    };
    const QStringList expected{kAddEntry, kListEditor, kMain};
    ASSERT_TRUE(waitUntil([&] { return stack() == expected; }, kAppearMs)) << stack().join(QStringLiteral(", ")).toStdString();
    static const QRegularExpression press(QStringLiteral("wl_pointer@\\d+\\.button\\(\\d+, \\d+, 272, 1\\)"));
    const auto presses = [&] { return program.standardError().count(press); };

    for (const QString &title : {kListEditor, kMain, kListEditor}) {
        SCOPED_TRACE(title.toStdString());
        // A point of the window's content that no window above it covers.
        const std::vector<ShownWindow> shown = session.windows();
        std::vector<QRect> above;
        QRect target;
        for (const ShownWindow &w : shown) {
            if (w.title == title) {
                target = w.frame;
                break;
            }
            above.push_back(w.frame.adjusted(-5, -5, 5, 5));
        }
        ASSERT_TRUE(target.isValid());
        std::optional<QPoint> at;
        const QRect inside = target.adjusted(TitleBar::kSide + 5, TitleBar::kTop + 5, -TitleBar::kSide - 5, -TitleBar::kSide - 5);
        for (int y = inside.top(); y <= inside.bottom() && !at; y += 10) {
            for (int x = inside.left(); x <= inside.right() && !at; x += 10) {
                if (std::none_of(above.begin(), above.end(), [&](const QRect &r) { return r.contains(QPoint(x, y)); }))
                    at = QPoint(x, y);
            }
        }
        ASSERT_TRUE(at.has_value()) << "nothing of the window is visible";
        const qsizetype before = presses();
        session.click(*at);
        ASSERT_TRUE(waitUntil([&] { return presses() > before; }, kAppearMs)) << "the click did not reach the program";
        EXPECT_TRUE(waitUntil([&] { return stack() == expected; }, kAppearMs)) << stack().join(QStringLiteral(", ")).toStdString();
    }
    session.xdotool({QStringLiteral("type"), QStringLiteral("ntp.example")});
    session.key(QStringLiteral("Return"));
    EXPECT_TRUE(windowGone(kAddEntry)) << "the keys did not reach the entry dialog";
    EXPECT_TRUE(program.running());
}

// The parent of each window as the program told the compositor (WAYLAND_DEBUG).
std::map<QString, QString> transientParents(const QString &protocolLog)
{
    static const QRegularExpression parent(QStringLiteral("-> xdg_toplevel@(\\d+)\\.set_parent\\((?:xdg_toplevel@(\\d+)|nil)\\)"));
    static const QRegularExpression title(QStringLiteral("-> xdg_toplevel@(\\d+)\\.set_title\\(\"(.*)\"\\)"));
    std::map<QString, QString> titleOf; // by object id, as it is now
    std::map<QString, QString> parentOf;
    std::map<QString, QString> result;
    for (const QString &line : protocolLog.split(QLatin1Char('\n'))) {
        if (const QRegularExpressionMatch m = parent.match(line); m.hasMatch()) {
            parentOf[m.captured(1)] = m.captured(2).isEmpty() ? QString() : titleOf[m.captured(2)];
        } else if (const QRegularExpressionMatch m = title.match(line); m.hasMatch()) {
            titleOf[m.captured(1)] = m.captured(2);
            result[m.captured(2)] = parentOf.count(m.captured(1)) ? parentOf[m.captured(1)] : QString();
            parentOf.erase(m.captured(1));
        }
    }
    return result;
}

TEST_F(WestonDesktop, SecondaryWindowsAreTransientForTheWindowThatOpensThem)
{
    program.extraEnvironment.insert(QStringLiteral("WAYLAND_DEBUG"), QStringLiteral("client"));
    program.start({QStringLiteral("/s")});
    session.click(inMain(kMainEmpty));
    session.key(QStringLiteral("ctrl+l"));
    session.click(TitleBar::content(frameOf(kListEditor), {212, 36}));
    session.click(TitleBar::closeButton(frameOf(kAddEntry)));
    ASSERT_TRUE(windowGone(kAddEntry));
    session.click(TitleBar::closeButton(frameOf(kListEditor)));
    ASSERT_TRUE(windowGone(kListEditor));
    session.click(inMain({23, 73}));
    session.click(TitleBar::closeButton(frameOf(QString::fromUtf8("Über"))));
    ASSERT_TRUE(windowGone(QString::fromUtf8("Über")));
    session.click(inMain(kMainEmpty));
    session.key(QStringLiteral("ctrl+e"));
    ASSERT_TRUE(frameOf(QStringLiteral("Einstellungen")).isValid());
    program.stop();

    const std::map<QString, QString> parents = transientParents(program.standardError());
    const std::map<QString, QString> expected{
        {kMain, QString()},
        {kListEditor, kMain},
        {kAddEntry, kListEditor},
        {QString::fromUtf8("Über"), kMain},
        {QStringLiteral("Einstellungen"), kMain},
    };
    for (const auto &[window, owner] : expected) {
        SCOPED_TRACE(window.toStdString());
        ASSERT_TRUE(parents.count(window));
        EXPECT_EQ(parents.at(window), owner);
    }
}

} // namespace
