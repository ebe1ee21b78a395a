// The built program on sway, a Wayland desktop whose windows are told apart only by
// the compositor: which window has the focus is read from sway's own tree.
#include "Harness.h"
#include "support/DisplaySession.h"
#include "support/WaitUntil.h"

#include <QStandardPaths>
#include <gtest/gtest.h>
#include <iostream>
#include <optional>

namespace {

const QString kMainWindow = QStringLiteral("Quorvel 2.2");

class OnSway : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(quorvel.isValid());
        QString why;
        if (!sway.start(&why)) {
            if (mustNotSkip())
                FAIL() << why.toStdString();
            GTEST_SKIP() << "no sway here: " << why.toStdString();
        }
        quorvel.extraEnvironment = sway.programEnvironment();
        quorvel.sessionBusAddress = sway.sessionBusAddress();
    }

    void TearDown() override
    {
        if (HasFailure()) {
            std::cerr << "windows on sway:\n";
            for (const SwayWindow &w : sway.swayWindows())
                std::cerr << "  " << w.title.toStdString() << (w.focused ? "  (focused)" : "") << '\n';
            if (m_process)
                std::cerr << "program's standard error:\n"
                          << QString::fromLocal8Bit(m_process->readAllStandardError()).right(3000).toStdString() << '\n';
        }
    }

    std::optional<SwayWindow> window(const QString &title) const
    {
        for (const SwayWindow &w : sway.swayWindows()) {
            if (w.title == title)
                return w;
        }
        return std::nullopt;
    }

    // Waits until the window with that title has the focus; the focused window then.
    std::optional<SwayWindow> waitForFocus(const QString &title)
    {
        std::optional<SwayWindow> focused;
        waitUntil(
            [&] {
                focused = sway.focusedSwayWindow();
                return focused && focused->title == title;
            },
            DisplaySession::kWaitMs);
        return focused;
    }

    DisplaySession sway{DisplaySession::Kind::Sway}; // declared first: the program ends before its display
    ProgramRun quorvel;
    QProcess *m_process = nullptr;
};

TEST_F(OnSway, TheMainWindowOpensWithTheFocus)
{
    m_process = &quorvel.start({QStringLiteral("/s")});
    const std::optional<SwayWindow> focused = waitForFocus(kMainWindow);
    ASSERT_TRUE(focused.has_value()) << "no window has the focus";
    EXPECT_EQ(focused->title, kMainWindow);
    EXPECT_EQ(focused->pid, m_process->processId());
}

} // namespace
