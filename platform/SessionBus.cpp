#include "platform/SessionBus.h"

#include <QFileInfo>

QDBusConnection sessionBus()
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        if (runtime.isEmpty() || !QFileInfo(runtime + QLatin1String("/bus")).exists())
            return QDBusConnection(QStringLiteral("quorvel-no-session-bus"));
    }
    return QDBusConnection::sessionBus();
}
