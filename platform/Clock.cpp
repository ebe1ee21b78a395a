#include "platform/Clock.h"

#include <cerrno>
#include <ctime>

namespace {
ClockSetter g_setter;
}

void setClockSetter(ClockSetter setter) { g_setter = std::move(setter); }

bool setSystemTimeUtc(const SystemTime &utc, int *errnoOut)
{
    if (g_setter)
        return g_setter(utc, errnoOut);
    const int64_t ms = systemTimeToUnixMs(utc);
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(ms / 1000);
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    if (ts.tv_nsec < 0) {
        ts.tv_nsec += 1000000000L;
        --ts.tv_sec;
    }
    if (clock_settime(CLOCK_REALTIME, &ts) == 0)
        return true;
    if (errnoOut)
        *errnoOut = errno;
    return false;
}
