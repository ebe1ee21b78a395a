// Pure helpers of the platform layer and the command line.
#include "app/ClockMessages.h"
#include "app/CommandLine.h"
#include "platform/Clock.h"
#include "platform/DateTime.h"
#include "platform/NetTime.h"
#include "platform/Errors.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <clocale>
#include <gtest/gtest.h>

namespace {

SystemTime at(int year, int month, int day, int dayOfWeek, int hour, int minute, int second, int ms)
{
    SystemTime st;
    st.wYear = year;
    st.wMonth = month;
    st.wDay = day;
    st.wDayOfWeek = dayOfWeek;
    st.wHour = hour;
    st.wMinute = minute;
    st.wSecond = second;
    st.wMilliseconds = ms;
    return st;
}

TEST(DateTimeTest, ValueToSystemRecord)
{
    struct Case {
        double value;
        SystemTime expected;
    };
    const Case cases[] = {
        {2.0, at(1900, 1, 1, 1, 0, 0, 0, 0)},                      // a Monday
        {25569.0, at(1970, 1, 1, 4, 0, 0, 0, 0)},                  // a Thursday
        {37791.5 + 0.5 / 86400, at(2003, 6, 19, 4, 12, 0, 0, 500)},
        {45351.0 + 86399.999 / 86400, at(2024, 2, 29, 4, 23, 59, 59, 999)},
        // Half a millisecond before midnight rounds up and carries into the next day.
        {45351.0 + 86399.9996 / 86400, at(2024, 3, 1, 5, 0, 0, 0, 0)},
        {36525.0 + 86399.9996 / 86400, at(2000, 1, 1, 6, 0, 0, 0, 0)}, // into a new year
        {50079.0, at(2037, 2, 8, 0, 0, 0, 0, 0)},                    // a Sunday is 0
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(dateTimeToSystemTime(c.value), c.expected);
    }
}

TEST(DateTimeTest, RecordToUnixTimeRoundTrips)
{
    const SystemTime st = at(2036, 2, 7, 4, 6, 28, 15, 999);
    EXPECT_EQ(systemTimeToUnixMs(st), 2085978495999LL);
    EXPECT_EQ(dateTimeToSystemTime(25569.0 + 2085978495.999 / 86400), st);
}

// Builds a locale from the system's sources into a private folder, since a test
// machine need not have any locale but C generated.
bool useLocale(const QTemporaryDir &dir, const char *name, const char *source)
{
    const QString target = dir.filePath(QString::fromLatin1(name));
    if (!QFileInfo::exists(target)
        && QProcess::execute(QStringLiteral("localedef"),
                             {QStringLiteral("-i"), QString::fromLatin1(source), QStringLiteral("-f"),
                              QStringLiteral("UTF-8"), target})
               > 1) // 1: warnings only
        return false;
    qputenv("LOCPATH", dir.path().toLocal8Bit());
    return std::setlocale(LC_TIME, name) != nullptr;
}

TEST(DateTimeTest, TextUsesTheCLibraryFormatsOfTheLocale)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QDate day(2026, 12, 17);
    struct Case {
        const char *locale;
        const char *source;
        const char *withTime;
        const char *midnight;
    };
    const Case cases[] = {
        {"de_DE.UTF-8", "de_DE", "17.12.2026 04:53:15", "17.12.2026"},
        {"en_US.UTF-8", "en_US", "12/17/2026 04:53:15 AM", "12/17/2026"},
        {"C", nullptr, "12/17/26 04:53:15", "12/17/26"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.locale);
        if (c.source)
            ASSERT_TRUE(useLocale(dir, c.locale, c.source));
        else
            ASSERT_NE(std::setlocale(LC_TIME, c.locale), nullptr);
        EXPECT_EQ(dateTimeText(QDateTime(day, QTime(4, 53, 15))), QString::fromUtf8(c.withTime));
        // The time is left out at exactly midnight; milliseconds alone do not count.
        EXPECT_EQ(dateTimeText(QDateTime(day, QTime(0, 0, 0))), QString::fromUtf8(c.midnight));
        EXPECT_EQ(dateTimeText(QDateTime(day, QTime(0, 0, 0, 500))), QString::fromUtf8(c.midnight));
    }
    std::setlocale(LC_TIME, "C");
}

TEST(ErrorsTest, UncaughtTextGetsAFullStopOnlyAfterCharactersAboveIt)
{
    struct Case {
        const char *in;
        const char *out;
    };
    const Case cases[] = {
        {"In quorvel.ini kann nicht geschrieben werden", "In quorvel.ini kann nicht geschrieben werden."},
        {"Fertig.", "Fertig."},
        {"Was?", "Was?."}, // '?' sorts above '.'
        {"Ende!", "Ende!"}, // '!' sorts below '.'
        {"Zahl 5", "Zahl 5."},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(uncaughtText(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(CommandLineTest, SwitchesCountOnlyAsWholeFirstOrSecondArgument)
{
    struct Case {
        QStringList args;
        bool unattended;
        bool noSplash;
    };
    const Case cases[] = {
        {{}, false, false},
        {{"/a"}, true, false},
        {{"/s"}, false, true},
        {{"/a", "/s"}, true, true},
        {{"/s", "/a"}, true, true},
        {{"x", "/a"}, true, false},
        {{"x", "y", "/a"}, false, false}, // third argument is ignored
        {{"/A"}, false, false},           // case-sensitive
        {{"/a "}, false, false},
        {{"-a"}, false, false},
        {{"/as"}, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char('|')).toStdString());
        const Switches s = parseSwitches(c.args);
        EXPECT_EQ(s.unattended, c.unattended);
        EXPECT_EQ(s.noSplash, c.noSplash);
    }
}

TEST(CommandLineTest, VersionAndHelpOnlyAsTheWholeFirstArgument)
{
    EXPECT_TRUE(parseSwitches({"--version"}).version);
    EXPECT_TRUE(parseSwitches({"--help", "/a"}).help);
    EXPECT_FALSE(parseSwitches({"/a", "--version"}).version);
    EXPECT_FALSE(parseSwitches({"--Version"}).version);
    EXPECT_FALSE(parseSwitches({"-h"}).help);
    EXPECT_TRUE(parseSwitches({"--help", "/a"}).unattended); // the other switches are read as ever
}

} // namespace

namespace {

TEST(NetTimeTest, ReadsOnlyTheExactAnswerOfNetTimeSystem)
{
    struct Case {
        const char *output;
        std::optional<int64_t> unixMs;
    };
    const Case cases[] = {
        {"121704532026.15\n", 1797483195000LL},
        {"  020304052001.06  \n", 981173106000LL}, // blanks and line ends around it
        {"010100001970.00", 0},
        {"022900002024.59\n", 1709164859000LL}, // a leap day
        {"022900002023.00\n", std::nullopt},    // none that year
        {"123124002026.00\n", std::nullopt},    // hour 24
        {"121704532026.60\n", std::nullopt},    // second 60
        {"1217045326.15\n", std::nullopt},      // two-digit year
        {"121704532026\n", std::nullopt},       // no seconds
        {"x121704532026.15\n", std::nullopt},
        {"121704532026.15\nmore\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.output);
        EXPECT_EQ(parseNetTime(QByteArray(c.output)), c.unixMs);
    }
}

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
        const QString text = clockFailureMessage(clockServiceRefusal(QString::fromLatin1(c.name), QStringLiteral("ignored")));
        EXPECT_TRUE(text.startsWith(QStringLiteral("Die Systemzeit konnte nicht gestellt werden: "))) << text.toStdString();
        EXPECT_TRUE(text.contains(QString::fromUtf8(c.mustContain))) << text.toStdString();
    }
    // Refused: how to get the right, for the desktop and for unattended use.
    const QString refused = clockFailureMessage(clockServiceRefusal(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"), {}));
    EXPECT_TRUE(refused.contains(QStringLiteral("setcap cap_sys_time+ep")));
    EXPECT_TRUE(refused.contains(QStringLiteral("polkit")));
    // Anything else: the service's own words.
    EXPECT_EQ(clockFailureMessage(clockServiceRefusal(QStringLiteral("org.example.Odd"), QStringLiteral("Clock is on fire"))),
              QStringLiteral("Die Systemzeit konnte nicht gestellt werden: Clock is on fire."));
}

} // namespace
