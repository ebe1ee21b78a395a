#pragma once
// The date-time value: days since 30 December 1899, 00:00, as a double; the
// fraction is the time of day. 1 January 1900, 00:00 is 2.0.
#include <QDateTime>
#include <QString>
#include <cstdint>

// The calendar record the clock is set from (UTC), each field 16 bits wide.
struct SystemTime {
    uint16_t wYear = 0;
    uint16_t wMonth = 0;
    uint16_t wDayOfWeek = 0; // Sunday = 0
    uint16_t wDay = 0;
    uint16_t wHour = 0;
    uint16_t wMinute = 0;
    uint16_t wSecond = 0;
    uint16_t wMilliseconds = 0;
    bool operator==(const SystemTime &) const = default;
};

// Time of day rounded to the nearest millisecond; a rounding that reaches
// midnight carries into the next day.
SystemTime dateTimeToSystemTime(double value);
// Milliseconds since the Unix epoch for a date-time value, rounded to the nearest millisecond.
int64_t dateTimeToUnixMs(double value);
int64_t systemTimeToUnixMs(const SystemTime &st);
SystemTime unixMsToSystemTime(int64_t unixMs);

// The standard text of a local date-time: the date, a blank and the time in the
// formats of the user's locale (LC_TIME); the time is left out at exactly midnight.
QString dateTimeText(const QDateTime &local);
