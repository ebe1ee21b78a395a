#include "platform/Notify.h"
#include "platform/Errors.h"
#include "platform/SessionBus.h"

#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

namespace {
Notifier g_notifier;
}

void setNotifier(Notifier notifier) { g_notifier = std::move(notifier); }

bool notifyDesktop(const QString &text)
{
    if (g_notifier)
        return g_notifier(text);
    QDBusConnection bus = sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("io.github.quorvel.Quorvel"));
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(1)));
    call << QStringLiteral("Quorvel") << uint(0) << QStringLiteral("quorvel") << QString::fromLatin1(kAppTitle)
         << text << QStringList() << hints << int(-1);
    const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    return reply.type() == QDBusMessage::ReplyMessage;
}
