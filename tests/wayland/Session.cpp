/*
 * Drives a weston desktop from outside and reads back what it shows. Input goes through xdotool to
 * the X display that weston's window is on; window frames and the pointer's place are parsed from
 * the scene graph that weston-debug prints. Nothing is cached: each look runs the tool again, and
 * the waiting methods repeat it until the picture matches. Clicks and drags rest on moveTo(),
 * which returns only after weston has drawn the pointer at the target or the time is up. The
 * TitleBar functions turn a window's frame into points to click.
 */
#include "Session.h"

#include "support/WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

Desktop::Desktop() : DisplaySession(Kind::Weston)
{
    // Weston's window on it leaves a strip free, where the pointer leaves weston.
    setScreenSize(QSize(1024, 768));
}

// A failure is recorded as a test failure here, so callers may ignore the result; the test itself
// runs on.
bool Desktop::xdotool(const QStringList &arguments)
{
    int status = -1;
    run(QStringLiteral("xdotool"), arguments, &status);
    EXPECT_EQ(status, 0) << "xdotool " << arguments.join(QLatin1Char(' ')).toStdString() << " failed";
    return status == 0;
}

// The first move goes to (1015, 760), in the free strip of the 1024 by 768 screen, so that the
// second one enters weston's window from outside.
void Desktop::moveTo(QPoint at)
{
    // weston's X11 back end follows the X pointer by its relative moves and takes its
    // place only when it enters weston's window: entering anew puts both at the target.
    xdotool({QStringLiteral("mousemove"), QStringLiteral("1015"), QStringLiteral("760"), QStringLiteral("mousemove"),
             QString::number(at.x()), QString::number(at.y())});
    // The picture's hot spot, which lies inside it, is where the pointer is.
    EXPECT_TRUE(waitUntil(
        [&] {
            // While no cursor is drawn there is no rectangle, and the wait goes on.
            const std::optional<QRect> drawn = pointer();
            return drawn && drawn->contains(at);
        },
        kWaitMs))
        << "weston did not take the pointer to " << at.x() << ',' << at.y();
}

void Desktop::click(QPoint at, int button)
{
    moveTo(at);
    xdotool({QStringLiteral("click"), QString::number(button)});
}

// False if the window does not appear, or if its top left corner does not come to lie exactly at
// the target in time.
bool Desktop::drag(const QString &title, QPoint to)
{
    const std::optional<ShownWindow> shown = waitForWindow(title, kWaitMs);
    if (!shown)
        return false;
    // Weston's own move: Super and the left button anywhere in the window.
    const QPoint from = shown->frame.center();
    // The pointer keeps its offset from the window's corner. A window at (100, 100) held at (200,
    // 150) and bound for (300, 200) needs the pointer released at (400, 250).
    const QPoint end = to + (from - shown->frame.topLeft());
    moveTo(from);
    // The order matters: Super must be down before the button and come up after it, or the press
    // would reach the window as a plain click.
    xdotool({QStringLiteral("keydown"), QStringLiteral("super"), QStringLiteral("mousedown"), QStringLiteral("1"),
             QStringLiteral("mousemove"), QString::number(end.x()), QString::number(end.y()), QStringLiteral("mouseup"),
             QStringLiteral("1"), QStringLiteral("keyup"), QStringLiteral("super")});
    return waitUntil(
        [&] {
            const std::optional<ShownWindow> now = window(title);
            return now && now->frame.topLeft() == to;
        },
        kWaitMs);
}

// Goes to whatever has the keyboard focus, and does not wait for an effect.
void Desktop::key(const QString &keys) { xdotool({QStringLiteral("key"), keys}); }

// An empty result can mean that there are no windows or that weston-debug failed.
std::vector<ShownWindow> Desktop::windows()
{
    std::vector<ShownWindow> result;
    int status = -1;
    const QString graph = run(QStringLiteral("weston-debug"), {QStringLiteral("scene-graph")}, &status);
    if (status != 0)
        return result;
    static const QRegularExpression view(QStringLiteral("top-level window '(.*)' of "));
    static const QRegularExpression position(QStringLiteral("position: \\((-?\\d+), (-?\\d+)\\) -> \\((-?\\d+), (-?\\d+)\\)"));
    QString title;
    for (const QString &line : graph.split(QLatin1Char('\n'))) {
        if (const QRegularExpressionMatch m = view.match(line); m.hasMatch()) {
            title = m.captured(1);
            continue;
        }
        // Counts only directly after a title line, since any other line clears the title;
        // positions of other views are thus left out.
        if (const QRegularExpressionMatch m = position.match(line); m.hasMatch() && !title.isNull()) {
            const QPoint topLeft(m.captured(1).toInt(), m.captured(2).toInt());
            const QPoint end(m.captured(3).toInt(), m.captured(4).toInt());
            // The second corner lies just outside the window, so the difference is the size: (10,
            // 20) -> (110, 70) is 100 by 50.
            result.push_back({title, QRect(topLeft, QSize(end.x() - topLeft.x(), end.y() - topLeft.y()))});
        }
        title = QString();
    }
    return result;
}

std::optional<QRect> Desktop::pointer()
{
    int status = -1;
    const QString graph = run(QStringLiteral("weston-debug"), {QStringLiteral("scene-graph")}, &status);
    static const QRegularExpression position(QStringLiteral("position: \\((-?\\d+), (-?\\d+)\\) -> \\((-?\\d+), (-?\\d+)\\)"));
    bool cursor = false;
    for (const QString &line : graph.split(QLatin1Char('\n'))) {
        if (line.contains(QLatin1String("role wl_pointer-cursor"))) {
            cursor = true;
            continue;
        }
        // QRect counts its bottom right point as inside, hence the 1 taken off: (10, 20) -> (34,
        // 44) becomes a rectangle 24 wide whose right edge is 33.
        if (const QRegularExpressionMatch m = position.match(line); m.hasMatch() && cursor)
            return QRect(QPoint(m.captured(1).toInt(), m.captured(2).toInt()),
                         QPoint(m.captured(3).toInt() - 1, m.captured(4).toInt() - 1));
        cursor = false;
    }
    return std::nullopt;
}

// With equal titles the first one in the scene graph is returned.
std::optional<ShownWindow> Desktop::window(const QString &title)
{
    for (const ShownWindow &w : windows()) {
        if (w.title == title)
            return w;
    }
    return std::nullopt;
}

std::optional<ShownWindow> Desktop::waitForWindow(const QString &title, int timeoutMs)
{
    std::optional<ShownWindow> found;
    // The lambda keeps its last look, so the caller gets the very window that ended the wait, or
    // nothing after a timeout.
    waitUntil([&] { return (found = window(title)).has_value(); }, timeoutMs);
    return found;
}

namespace TitleBar {
// Qt's title bar: 18-pixel buttons, 5 apart, 8 from the right edge, centred in its height.
QPoint closeButton(const QRect &frame) { return {frame.right() - 8 - 9, frame.top() + 15}; }
// Each button's centre lies 23 pixels, a button and a gap, left of the next one: with the right
// edge at 500 they are at 483, 460 and 437.
QPoint maximizeButton(const QRect &frame) { return {frame.right() - 8 - 18 - 5 - 9, frame.top() + 15}; }
QPoint minimizeButton(const QRect &frame) { return {frame.right() - 8 - 2 * (18 + 5) - 9, frame.top() + 15}; }
// A third of the way across stays clear of the buttons unless the window is very narrow.
QPoint titleArea(const QRect &frame) { return {frame.left() + frame.width() / 3, frame.top() + 15}; }
// Takes a point relative to the area inside the decoration, which begins kSide and kTop in from
// the frame's corner.
QPoint content(const QRect &frame, QPoint at) { return frame.topLeft() + QPoint(kSide, kTop) + at; }
} // namespace TitleBar
