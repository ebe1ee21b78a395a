#pragma once
// The built program on headless sway (tests/support/DisplaySession.h), a Wayland desktop
// where the compositor alone stacks the windows and gives the focus: which window has
// it, and which floats on top, is read from sway's own tree.
#include "support/DisplaySession.h"
#include "support/ProgramRun.h"

#include <QString>
#include <gtest/gtest.h>
#include <optional>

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

    DisplaySession sway{DisplaySession::Kind::Sway}; // declared first: the program ends before its display
    ProgramRun quorvel;
};

inline const QString kSwayMainWindow = QStringLiteral("Quorvel 2.2");
