#include "SwayFixture.h"
#include "support/WaitUntil.h"

#include <iostream>

void SwayFixture::SetUp()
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

void SwayFixture::TearDown()
{
    if (!HasFailure())
        return;
    std::cerr << "windows on sway:\n";
    for (const SwayWindow &w : sway.swayWindows())
        std::cerr << "  " << w.title.toStdString() << (w.focused ? "  (focused)" : "")
                  << (w.floating ? "  (floating " + std::to_string(w.stacking) + ")" : std::string()) << '\n';
    std::cerr << "program's standard error:\n" << quorvel.standardError().right(3000).toStdString() << '\n';
}

std::optional<SwayWindow> SwayFixture::window(const QString &title) const
{
    for (const SwayWindow &w : sway.swayWindows()) {
        if (w.title == title)
            return w;
    }
    return std::nullopt;
}

bool SwayFixture::focusComesTo(const QString &title) const
{
    return waitUntil(
        [&] {
            const std::optional<SwayWindow> focused = sway.focusedSwayWindow();
            return focused && focused->title == title;
        },
        DisplaySession::kWaitMs);
}

QString SwayFixture::focusedTitle() const
{
    const std::optional<SwayWindow> focused = sway.focusedSwayWindow();
    return focused ? focused->title : QStringLiteral("(none)");
}
