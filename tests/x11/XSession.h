#pragma once
#include "support/DisplaySession.h"
#include "support/WaitUntil.h"
// The display tests' X server (tests/support/DisplaySession.h: Xvfb, openbox, trayer),
// with xdotool to find windows and press keys as a user would.
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

class XSession : public DisplaySession {
public:
    XSession() : DisplaySession(Kind::X11) {}

    // Ids of the visible windows whose title matches the regular expression.
    QStringList visibleWindows(const QString &titlePattern) const;
    // The first such window within timeoutMs; empty when none appeared.
    QString waitForWindow(const QString &titlePattern, int timeoutMs = kWaitMs) const;
    bool waitUntilNoWindow(const QString &titlePattern, int timeoutMs = kWaitMs) const;
    // Ids of the visible windows of a window class (WM_CLASS).
    QStringList visibleWindowsOfClass(const QString &classPattern) const;
    // A window's title as the window manager shows it (_NET_WM_NAME first).
    QString windowName(const QString &window) const;

    // Brings the window to the front with the keyboard focus, as a click on it would.
    bool activate(const QString &window) const;
    // Key presses into the focused window, in xdotool's names (e.g. "ctrl+e", "Return").
    bool key(const QString &keys) const;
    // Types text into the focused window.
    bool type(const QString &text) const;
    // A click at a point of the window (relative to its top-left corner); button 1 is the
    // left one, 3 the right one.
    bool click(const QString &window, int x, int y, int button = 1) const;
    // A click at a point of the screen.
    bool clickAt(QPoint at, int button = 1) const;
    // The window with the keyboard focus as the window manager has it.
    QString activeWindow() const;
    // Minimises the window as its title bar's button would.
    bool minimize(const QString &window) const;
    QSize windowSize(const QString &window) const;
    // The window with the frame the window manager put around it, in screen pixels;
    // null until the window manager has said how large its frame is.
    QRect frameGeometry(const QString &window) const;
    // The windows the window manager manages, from the bottom of its stack to the top
    // (_NET_CLIENT_LIST_STACKING), as ids in xdotool's form.
    QStringList stackingOrder() const;
    // The window without the window manager's frame, in screen pixels; null when it is gone.
    QRect clientGeometry(const QString &window) const;
    // Moves the window to that place; true once it is there, its frame or its client area
    // (the window manager reads the place by the window's gravity).
    bool move(const QString &window, QPoint to) const;
    // The screen's area that windows may take (_NET_WORKAREA: without the panel).
    QRect workArea() const;
};
