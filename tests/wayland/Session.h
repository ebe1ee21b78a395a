#pragma once
#include "support/DisplaySession.h"
#include "support/WaitUntil.h"
// Weston nested in an Xvfb (tests/support/DisplaySession.h), driven through xdotool on
// the Xvfb with the pointer and the keyboard; everything lives in the test's sandbox.
// What weston shows (its windows from the top down, its pointer) is read from its
// scene graph (weston-debug).
#include <QByteArray>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <optional>
#include <vector>

// A top-level window as weston shows it: its title and the rectangle of its surface,
// Qt's title bar included.
struct ShownWindow {
    QString title;
    QRect frame;
};

class Desktop : public DisplaySession {
public:
    Desktop();

    // xdotool on the Xvfb, e.g. {"mousemove", "10", "20", "click", "1"}.
    bool xdotool(const QStringList &arguments);
    void click(QPoint at, int button = 1);
    void key(const QString &keys);
    // Moves the pointer there and waits until weston has it there.
    void moveTo(QPoint at);
    // Moves the window with the pointer and the Super key, as weston itself does it, until
    // its top-left corner is at `to`.
    bool drag(const QString &title, QPoint to);

    // The windows weston shows now, from the top down.
    std::vector<ShownWindow> windows();
    std::optional<ShownWindow> window(const QString &title);
    std::optional<ShownWindow> waitForWindow(const QString &title, int timeoutMs);
    // Where weston draws the pointer's picture, if it draws one.
    std::optional<QRect> pointer();
};

// Where Qt's title bar (the Wayland client-side decoration) puts its parts.
namespace TitleBar {
inline constexpr int kTop = 30;  // title bar height
inline constexpr int kSide = 3;  // left, right and bottom border
QPoint maximizeButton(const QRect &frame);
QPoint closeButton(const QRect &frame);
QPoint minimizeButton(const QRect &frame);
QPoint titleArea(const QRect &frame);
// A point of the window's own content, given in its designed coordinates.
QPoint content(const QRect &frame, QPoint at);
} // namespace TitleBar
