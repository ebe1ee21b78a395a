#include "platform/NotificationArea.h"

#include <QSystemTrayIcon>

namespace {
NotificationAreaProbe g_probe;
}

void setNotificationAreaProbe(NotificationAreaProbe probe) { g_probe = std::move(probe); }

bool notificationAreaAvailable()
{
    if (g_probe)
        return g_probe();
    return QSystemTrayIcon::isSystemTrayAvailable();
}
