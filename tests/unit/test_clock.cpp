// Why the clock service refused, and what the user is told for each reason.
#include "app/ClockMessages.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

namespace {

// A refusal takes two steps: clockServiceRefusal turns the D-Bus error name and the service's text
// into a failure, and clockFailureMessage turns that into the German sentence for the user.
// Several names share one message, so the table checks a telling fragment instead of the whole
// text.
TEST(ClockServiceTest, EachRefusalGetsItsOwnMessage)
{
    struct Case {
        const char *name;
        const char *mustContain;
    };
    const Case cases[] = {
        {"org.freedesktop.timedate1.AutomaticTimeSyncEnabled", "timedatectl set-ntp false"},
        {"org.freedesktop.DBus.Error.AccessDenied", "wurde verweigert"},
        {"org.freedesktop.DBus.Error.InteractiveAuthorizationRequired", "wurde verweigert"},
        {"org.freedesktop.PolicyKit1.Error.Cancelled", "wurde verweigert"},
        {"org.freedesktop.DBus.Error.ServiceUnknown", "CAP_SYS_TIME"},
        {"org.freedesktop.DBus.Error.Spawn.ChildExited", "CAP_SYS_TIME"},
        {"org.freedesktop.DBus.Error.NoReply", "hat nicht geantwortet"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The service's text is passed along here too, but for these known names the expected
        // fragment comes from the program's own wording. An unknown name shows that text instead,
        // as the last check does.
        const QString text = clockFailureMessage(clockServiceRefusal(QString::fromLatin1(c.name), QStringLiteral("ignored")));
        EXPECT_TRUE(text.startsWith(QStringLiteral("Die Systemzeit konnte nicht gestellt werden: "))) << text.toStdString();
        EXPECT_TRUE(text.contains(QString::fromUtf8(c.mustContain))) << text.toStdString();
    }
    // Refused: how to get the right, for the desktop and for unattended use.
    const QString refused = clockFailureMessage(clockServiceRefusal(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"), {}));
    // The denial has to name both ways out: a file capability on the program and a polkit rule.
    EXPECT_TRUE(refused.contains(QStringLiteral("setcap cap_sys_time+ep")));
    EXPECT_TRUE(refused.contains(QStringLiteral("polkit")));
    // Anything else: the service's own words.
    EXPECT_EQ(clockFailureMessage(clockServiceRefusal(QStringLiteral("org.example.Odd"), QStringLiteral("Clock is on fire"))),
              QStringLiteral("Die Systemzeit konnte nicht gestellt werden: Clock is on fire."));
}

} // namespace
