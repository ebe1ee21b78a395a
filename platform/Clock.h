#pragma once
#include "platform/DateTime.h"
#include <functional>

// Sets the system clock from a UTC record. Returns true when the kernel took
// it; on failure errnoOut (if given) receives the reason (EPERM: no CAP_SYS_TIME).
bool setSystemTimeUtc(const SystemTime &utc, int *errnoOut = nullptr);

// Tests replace the clock call; pass an empty function to restore the real one.
using ClockSetter = std::function<bool(const SystemTime &utc, int *errnoOut)>;
void setClockSetter(ClockSetter setter);
