#pragma once
#include <QString>
#include <functional>

// Shows a desktop notification from Quorvel (org.freedesktop.Notifications on the
// session bus) with the program's icon. False when no notification service took it.
bool notifyDesktop(const QString &text);

// Tests replace the notification service; pass an empty function to restore it.
using Notifier = std::function<bool(const QString &text)>;
void setNotifier(Notifier notifier);
