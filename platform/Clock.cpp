#include "platform/Clock.h"
#include "platform/Wait.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <cerrno>
#include <ctime>

namespace {
ClockSetter g_setter;
LocalClock g_localClock;
std::function<void()> g_beforeService;

// A password prompt may stand open a long time; after this the service's silence is an error.
constexpr int kServiceTimeoutMs = 5 * 60 * 1000;

bool isOneOf(const QString &name, std::initializer_list<const char *> names)
{
    for (const char *n : names) {
        if (name == QLatin1String(n))
            return true;
    }
    return false;
}
} // namespace

void setClockSetter(ClockSetter setter) { g_setter = std::move(setter); }
void setLocalClock(LocalClock clock) { g_localClock = std::move(clock); }
void setBeforeClockService(std::function<void()> hook) { g_beforeService = std::move(hook); }

int64_t localClockUs()
{
    if (g_localClock)
        return g_localClock();
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

ClockTarget clockTargetFromUnixMs(int64_t unixMs, int64_t atUs)
{
    ClockTarget target;
    target.offsetUs = unixMs * 1000 - (atUs != 0 ? atUs : localClockUs());
    return target;
}

bool setSystemTimeByOffset(int64_t offsetUs, int *errnoOut)
{
    // Read and set back to back: the offset lands as it was measured.
    const int64_t us = localClockUs() + offsetUs;
    if (g_setter)
        return g_setter(unixMsToSystemTime(us / 1000), errnoOut);
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(us / 1000000);
    ts.tv_nsec = static_cast<long>(us % 1000000) * 1000L;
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

ClockOutcome clockServiceRefusal(const QString &errorName, const QString &errorMessage)
{
    ClockOutcome outcome;
    if (errorName == QLatin1String("org.freedesktop.timedate1.AutomaticTimeSyncEnabled"))
        outcome.failure = ClockFailure::AutomaticSyncOn;
    else if (isOneOf(errorName, {"org.freedesktop.DBus.Error.AccessDenied",
                                 "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired",
                                 "org.freedesktop.PolicyKit1.Error.NotAuthorized",
                                 "org.freedesktop.PolicyKit1.Error.Cancelled"}))
        outcome.failure = ClockFailure::Denied;
    // No clock service to ask: the right itself is what is missing.
    else if (isOneOf(errorName, {"org.freedesktop.DBus.Error.ServiceUnknown", "org.freedesktop.DBus.Error.NameHasNoOwner",
                                 "org.freedesktop.DBus.Error.NoServer", "org.freedesktop.DBus.Error.Disconnected",
                                 "org.freedesktop.DBus.Error.UnknownObject", "org.freedesktop.DBus.Error.UnknownMethod"})
             || errorName.startsWith(QLatin1String("org.freedesktop.DBus.Error.Spawn.")))
        outcome.failure = ClockFailure::NoRight;
    else if (errorName == QLatin1String("org.freedesktop.DBus.Error.NoReply")
             || errorName == QLatin1String("org.freedesktop.DBus.Error.Timeout"))
        outcome.failure = ClockFailure::ServiceSilent;
    else {
        outcome.failure = ClockFailure::ServiceRefused;
        outcome.serviceSaid = errorMessage.trimmed();
        if (outcome.serviceSaid.isEmpty())
            outcome.serviceSaid = errorName;
    }
    return outcome;
}

ClockOutcome setClock(const ClockTarget &target, bool interactive)
{
    ClockOutcome outcome;
    int error = 0;
    if (setSystemTimeByOffset(target.offsetUs, &error)) {
        outcome.set = true;
        return outcome;
    }
    if (error != EPERM) {
        outcome.failure = ClockFailure::KernelRefused;
        outcome.errnoValue = error;
        return outcome;
    }

    // Not allowed here: the system's clock service decides (polkit may ask the user).
    if (g_beforeService)
        g_beforeService();
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        outcome.failure = ClockFailure::NoRight;
        return outcome;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.timedate1"), QStringLiteral("/org/freedesktop/timedate1"),
        QStringLiteral("org.freedesktop.timedate1"), QStringLiteral("SetTime"));
    // Relative: the offset still holds after however long a password prompt took.
    call << static_cast<qlonglong>(target.offsetUs) << true << interactive;
    call.setInteractiveAuthorizationAllowed(interactive);
    QDBusPendingCall pending = bus.asyncCall(call, kServiceTimeoutMs);
    QDBusPendingCallWatcher watcher(pending);
    ResponsiveWait wait;
    QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &watcher, [&wait] { wait.finish(); });
    if (!pending.isFinished())
        wait.exec();
    pending.waitForFinished();
    if (!pending.isError()) {
        outcome.set = true;
        return outcome;
    }
    const QDBusError e = pending.error();
    return clockServiceRefusal(e.name(), e.message());
}
