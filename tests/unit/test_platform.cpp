// Pure helpers of the platform layer and the command line.
#include "app/CommandLine.h"
#include "platform/DateTime.h"
#include "platform/Errors.h"

#include <QLocale>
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

TEST(DateTimeTest, TextLeavesOutTheTimeAtExactlyMidnight)
{
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const QDate day(2024, 3, 1);
    EXPECT_EQ(dateTimeText(QDateTime(day, QTime(0, 0, 0))), QStringLiteral("01.03.24"));
    // Milliseconds alone do not count as a time of day.
    EXPECT_EQ(dateTimeText(QDateTime(day, QTime(0, 0, 0, 500))), QStringLiteral("01.03.24"));
    const QString withTime = dateTimeText(QDateTime(day, QTime(13, 5, 9)));
    EXPECT_TRUE(withTime.startsWith(QStringLiteral("01.03.24 13:05:09"))) << withTime.toStdString();
    QLocale::setDefault(QLocale::system());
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
