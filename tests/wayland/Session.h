#pragma once
#include "support/DisplaySession.h"
#include "support/WaitUntil.h"
// Weston nested in an Xvfb (tests/support/DisplaySession.h), driven through xdotool on
// the Xvfb with the pointer and the keyboard; everything lives in the test's sandbox.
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
    // X11 or Weston.
    explicit Desktop(Kind kind);

    // xdotool on the Xvfb, e.g. {"mousemove", "10", "20", "click", "1"}.
    bool xdotool(const QStringList &arguments);
    void click(QPoint at, int button = 1);
    void key(const QString &keys);
    void moveTo(QPoint at);

    // Weston: the windows it shows now, from its scene graph.
    std::vector<ShownWindow> windows();
    std::optional<ShownWindow> window(const QString &title);
    std::optional<ShownWindow> waitForWindow(const QString &title, int timeoutMs);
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
