#pragma once
#include "platform/DateTime.h"
#include <QString>
#include <cstdint>
#include <functional>

// Tests replace the clock call; pass an empty function to restore the real one.
using ClockSetter = std::function<bool(const SystemTime &utc, int *errnoOut)>;
void setClockSetter(ClockSetter setter);

// A time to set: the new time as it was read, and how far it lies from the local clock,
// measured the moment it was read. Only the offset is applied, at the moment of setting:
// whatever kept the update waiting meanwhile (a password prompt, a window) does not age it.
struct ClockTarget {
    SystemTime utc;
    int64_t offsetUs = 0;
};

// Microseconds since the Unix epoch on the local clock, now.
int64_t localClockUs();
// Tests steer the local clock; pass an empty function to restore the real one.
using LocalClock = std::function<int64_t()>;
void setLocalClock(LocalClock clock);
// The target for a new time given in Unix milliseconds, measured against the local clock
// at atUs (a moment of localClockUs(); 0: now).
ClockTarget clockTargetFromUnixMs(int64_t unixMs, int64_t atUs = 0);
// Moves the clock by offsetUs from the local clock's time now; when the kernel refuses,
// false with the reason in errnoOut (EPERM: no CAP_SYS_TIME).
bool setSystemTimeByOffset(int64_t offsetUs, int *errnoOut = nullptr);
// Called just before the clock service is asked, which may put a password prompt up
// (the splash hides itself so that nothing of ours stands over the prompt).
void setBeforeClockService(std::function<void()> hook);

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
