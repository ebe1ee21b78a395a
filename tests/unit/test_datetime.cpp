// The date-time value (days since 30 December 1899) and the calendar record, and dates
// as the C library's locale writes them.
#include "platform/DateTime.h"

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

} // namespace
