#pragma once
#include <QString>
#include <functional>

class QDBusMessage;

// Tells the desktop something the user must see although no window of the program says
// it: a notification (org.freedesktop.Notifications on the session bus) with the summary,
// the text and the program's icon. False when no notification service took it.
bool notifyDesktop(const QString &summary, const QString &text);
// That an unattended run did not set the clock: the summary "Die Uhr wurde nicht
// gestellt" with the reason as its text.
bool notifyDesktop(const QString &reason);

// The Notify call itself. The text goes as plain text: notification services that read
// markup in the body would take '<', '>' and '&' for it, so these are escaped. The icon
// goes by name (the desktop's icon theme) and as the picture itself, for services that
// cannot look the name up.
QDBusMessage notificationCall(const QString &summary, const QString &text);
QDBusMessage notificationCall(const QString &reason);
inline constexpr char kNotificationSummary[] = "Die Uhr wurde nicht gestellt";

// Tests replace the notification service; pass an empty function to restore it.
using Notifier = std::function<bool(const QString &summary, const QString &text)>;
void setNotifier(Notifier notifier);
