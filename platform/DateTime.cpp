#include "platform/DateTime.h"

#include <cmath>
#include <ctime>
#include <langinfo.h>

namespace {
constexpr int64_t kMsPerDay = 86400000;
// Days between 30 December 1899 and 1 January 1970.
constexpr int64_t kUnixEpochDays = 25569;

// Proleptic Gregorian civil date from days since 1970-01-01.
void civilFromDays(int64_t z, int64_t &y, unsigned &m, unsigned &d)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += (m <= 2);
}

int64_t daysFromCivil(int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}
} // namespace

int64_t dateTimeToUnixMs(double value)
{
    // Whole days and the time of day separately, so the rounding acts on the time only.
    const double days = std::floor(value);
    const int64_t msOfDay = std::llround((value - days) * static_cast<double>(kMsPerDay));
    return (static_cast<int64_t>(days) - kUnixEpochDays) * kMsPerDay + msOfDay;
}

SystemTime dateTimeToSystemTime(double value)
{
    return unixMsToSystemTime(dateTimeToUnixMs(value));
}

SystemTime unixMsToSystemTime(int64_t ms)
{
    int64_t day = ms / kMsPerDay;
    int64_t rest = ms % kMsPerDay;
    if (rest < 0) {
        rest += kMsPerDay;
        --day;
    }
    int64_t y;
    unsigned m, d;
    civilFromDays(day, y, m, d);
    SystemTime st;
    st.wYear = static_cast<uint16_t>(y);
    st.wMonth = static_cast<uint16_t>(m);
    st.wDay = static_cast<uint16_t>(d);
    // 1970-01-01 was a Thursday (4).
    st.wDayOfWeek = static_cast<uint16_t>(((day % 7) + 11) % 7);
    st.wHour = static_cast<uint16_t>(rest / 3600000);
    st.wMinute = static_cast<uint16_t>(rest / 60000 % 60);
    st.wSecond = static_cast<uint16_t>(rest / 1000 % 60);
    st.wMilliseconds = static_cast<uint16_t>(rest % 1000);
    return st;
}

int64_t systemTimeToUnixMs(const SystemTime &st)
{
    return daysFromCivil(st.wYear, st.wMonth, st.wDay) * kMsPerDay
           + ((st.wHour * 60 + st.wMinute) * 60 + st.wSecond) * int64_t{1000} + st.wMilliseconds;
}

QString dateTimeText(const QDateTime &local)
{
    // The formats of the user's locale as the C library defines them (LC_TIME):
    // the date representation, a blank, the time representation.
    const time_t seconds = static_cast<time_t>(local.toSecsSinceEpoch());
    tm parts{};
    localtime_r(&seconds, &parts);
    const auto format = [&parts](const char *pattern) {
        char buffer[256];
        const size_t n = std::strftime(buffer, sizeof buffer, pattern, &parts);
        return QString::fromLocal8Bit(buffer, static_cast<qsizetype>(n));
    };
    const QString date = format(nl_langinfo(D_FMT));
    if (parts.tm_hour == 0 && parts.tm_min == 0 && parts.tm_sec == 0)
        return date;
    return date + QLatin1Char(' ') + format(nl_langinfo(T_FMT));
}
