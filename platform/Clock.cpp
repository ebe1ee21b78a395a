#include "platform/Clock.h"
#include "platform/Wait.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace {
ClockSetter g_setter;
LocalClock g_localClock;
std::function<void()> g_beforeService;

// A password prompt may stand open a long time; after this the service's silence is an error.
constexpr int kServiceTimeoutMs = 5 * 60 * 1000;

const char kFailed[] = "Die Systemzeit konnte nicht gestellt werden: ";

QString failedText(const QString &reason)
{
    return QString::fromUtf8(kFailed) + reason;
}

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
    target.utc = unixMsToSystemTime(unixMs);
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

QString clockNoRightText()
{
    return failedText(QStringLiteral("Quorvel fehlt das Recht, die Uhr zu stellen (CAP_SYS_TIME).\r"
                                     "Starten Sie Quorvel als root, oder geben Sie dem Programm dieses Recht mit:\r"
                                     "sudo setcap cap_sys_time+ep %1"))
        .arg(QCoreApplication::applicationFilePath());
}

QString clockServiceErrorText(const QString &errorName, const QString &errorMessage)
{
    if (errorName == QLatin1String("org.freedesktop.timedate1.AutomaticTimeSyncEnabled"))
        return failedText(QStringLiteral("Die automatische Zeitsynchronisation des Systems ist eingeschaltet.\r"
                                         "Schalten Sie sie mit \"timedatectl set-ntp false\" aus, wenn Quorvel "
                                         "die Uhr stellen soll."));
    if (isOneOf(errorName, {"org.freedesktop.DBus.Error.AccessDenied",
                            "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired",
                            "org.freedesktop.PolicyKit1.Error.NotAuthorized",
                            "org.freedesktop.PolicyKit1.Error.Cancelled"}))
        return failedText(QStringLiteral("Das Recht, die Uhr zu stellen, wurde verweigert.\r"
                                         "Bestätigen Sie die Nachfrage mit dem Passwort eines Administrators. "
                                         "Für unbeaufsichtigte Läufe geben Sie Quorvel das Recht mit\r"
                                         "sudo setcap cap_sys_time+ep %1\r"
                                         "oder erlauben Sie es mit einer polkit-Regel (siehe \"man quorvel\")."))
            .arg(QCoreApplication::applicationFilePath());
    // No clock service to ask: the right itself is what is missing.
    if (isOneOf(errorName, {"org.freedesktop.DBus.Error.ServiceUnknown", "org.freedesktop.DBus.Error.NameHasNoOwner",
                            "org.freedesktop.DBus.Error.NoServer", "org.freedesktop.DBus.Error.Disconnected",
                            "org.freedesktop.DBus.Error.UnknownObject", "org.freedesktop.DBus.Error.UnknownMethod"})
        || errorName.startsWith(QLatin1String("org.freedesktop.DBus.Error.Spawn.")))
        return clockNoRightText();
    if (errorName == QLatin1String("org.freedesktop.DBus.Error.NoReply")
        || errorName == QLatin1String("org.freedesktop.DBus.Error.Timeout"))
        return failedText(QStringLiteral("Der Uhrdienst des Systems (systemd-timedated) hat nicht geantwortet."));
    QString reason = errorMessage.trimmed();
    if (reason.isEmpty())
        reason = errorName;
    if (!reason.endsWith(QLatin1Char('.')) && !reason.endsWith(QLatin1Char('!')))
        reason += QLatin1Char('.');
    return failedText(reason);
}

ClockOutcome setClock(const ClockTarget &target, bool interactive)
{
    int error = 0;
    if (setSystemTimeByOffset(target.offsetUs, &error))
        return {true, {}};
    if (error != EPERM)
        return {false, failedText(QString::fromLocal8Bit(std::strerror(error)) + QLatin1Char('.'))};

    // Not allowed here: the system's clock service decides (polkit may ask the user).
    if (g_beforeService)
        g_beforeService();
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return {false, clockNoRightText()};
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
    if (!pending.isError())
        return {true, {}};
    const QDBusError e = pending.error();
    return {false, clockServiceErrorText(e.name(), e.message())};
}
