#pragma once
// The built program on headless sway (tests/support/DisplaySession.h), a Wayland desktop
// where the compositor alone stacks the windows and gives the focus: which window has
// it, and which floats on top, is read from sway's own tree.
#include "support/DisplaySession.h"
#include "support/ProgramRun.h"

#include <QPoint>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

class SwayFixture : public ::testing::Test {
protected:
    // Starts sway with a session bus of its own, which the program is given too.
    void SetUp() override;
    // A failure's report: the windows on sway and the program's standard error.
    void TearDown() override;

    std::optional<SwayWindow> window(const QString &title) const;
    bool shown(const QString &title) const { return window(title).has_value(); }
    // Waits until the window with that title has the focus.
    bool focusComesTo(const QString &title) const;
    QString focusedTitle() const;
    // The titles of the floating windows, from the bottom of the stack to its top.
    QStringList floatingStack() const;

    // A keyboard on sway's seat for the whole test (wtype's virtual keyboard). Qt takes
    // the seat's keyboard as it finds it: one that comes later reaches it too late for
    // the keys typed with it, so this comes before the program starts.
    bool startKeyboard(QString *why);
    // Keys as wtype takes them, e.g. {"-M", "ctrl", "l", "-m", "ctrl"}; true once they
    // are sent.
    bool type(const QStringList &wtypeArguments, QString *why);
    // A click of the seat's pointer where sway puts it: the window under it gets the
    // focus and comes on top, as a user's click gives them.
    bool click(QPoint at, QString *why);

    // What sway tells of its windows (a window mapped, focused, closed), from the
    // moment watchWindowEvents() returns.
    struct WindowEvent {
        QString change;
        long long id = 0;
        QString title;
    };
    bool watchWindowEvents(QString *why);
    std::vector<WindowEvent> windowEvents() const;

    DisplaySession sway{DisplaySession::Kind::Sway}; // declared first: the program ends before its display
    ProgramRun quorvel;
};

inline const QString kSwayMainWindow = QStringLiteral("Quorvel 2.2");
