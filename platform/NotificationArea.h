#pragma once
#include <functional>

// Whether the desktop has a notification area that can hold the tray icon.
bool notificationAreaAvailable();

// Tests decide the answer instead of the platform; pass an empty function to restore.
using NotificationAreaProbe = std::function<bool()>;
void setNotificationAreaProbe(NotificationAreaProbe probe);
