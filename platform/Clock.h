#pragma once
#include "platform/DateTime.h"
#include <QString>
#include <cstdint>
#include <functional>

// Sets the system clock from a UTC record. Returns true when the kernel took
// it; on failure errnoOut (if given) receives the reason (EPERM: no CAP_SYS_TIME).
bool setSystemTimeUtc(const SystemTime &utc, int *errnoOut = nullptr);

// Tests replace the clock call; pass an empty function to restore the real one.
using ClockSetter = std::function<bool(const SystemTime &utc, int *errnoOut)>;
void setClockSetter(ClockSetter setter);

// A time to set: the new time itself, and how far it lies from the local clock,
// measured the moment it was read (so that a password prompt does not age it).
struct ClockTarget {
    SystemTime utc;
    int64_t offsetUs = 0;
};

// Microseconds since the Unix epoch on the local clock, now.
int64_t localClockUs();
// The target for a new time given in Unix milliseconds, measured against the local clock now.
ClockTarget clockTargetFromUnixMs(int64_t unixMs);

struct ClockOutcome {
    bool set = false;
    QString error; // why not, as the message to show ("\r" starts a new line)
};

// Sets the clock where this process may (root, CAP_SYS_TIME); otherwise asks the
// system's clock service (systemd-timedated over the system D-Bus) to move it by the
// offset. interactive: the service may ask for an administrator's password through
// the desktop. Waits responsively for the answer.
ClockOutcome setClock(const ClockTarget &target, bool interactive);

// The messages for a clock that was not set.
QString clockNoRightText(); // no right and no clock service: names CAP_SYS_TIME and setcap
QString clockServiceErrorText(const QString &errorName, const QString &errorMessage);
