#pragma once
#include "platform/DateTime.h"
#include <QString>
#include <cstdint>
#include <functional>

// Tests replace the clock call; pass an empty function to restore the real one.
using ClockSetter = std::function<bool(const SystemTime &utc, int *errnoOut)>;
void setClockSetter(ClockSetter setter);

// A time to set: how far the new time lies from the local clock, measured the moment
// it was read. Only the offset is applied, at the moment of setting: whatever kept the
// update waiting meanwhile (a password prompt, a window) does not age it.
struct ClockTarget {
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

// Why the clock was not set; app/ClockMessages.h has the words.
enum class ClockFailure {
    None,
    KernelRefused,   // the kernel refused for a reason other than the right (errnoValue)
    NoRight,         // no right here, and no clock service to ask
    AutomaticSyncOn, // the clock service: the system's own time synchronisation is on
    Denied,          // the clock service: the right was refused (polkit, or the user)
    ServiceSilent,   // the clock service did not answer
    ServiceRefused,  // the clock service refused for a reason of its own (serviceSaid)
};

struct ClockOutcome {
    bool set = false;
    ClockFailure failure = ClockFailure::None;
    int errnoValue = 0;  // KernelRefused: the kernel's reason
    QString serviceSaid; // ServiceRefused: the service's message, or its error name when it gave none
};

// Sets the clock where this process may (root, CAP_SYS_TIME); otherwise asks the
// system's clock service (systemd-timedated over the system D-Bus) to move it by the
// offset. interactive: the service may ask for an administrator's password through
// the desktop. Waits responsively for the answer.
ClockOutcome setClock(const ClockTarget &target, bool interactive);

// What the clock service's D-Bus error means for the update.
ClockOutcome clockServiceRefusal(const QString &errorName, const QString &errorMessage);
