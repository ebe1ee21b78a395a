#include "support/NotificationService.h"
#include "support/DisplaySession.h"
#include "support/WaitUntil.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QVariantMap>
#include <algorithm>
#include <atomic>

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kDunst = QStringLiteral("org.dunstproject.cmd0");

QString connectionName()
{
    static std::atomic<int> count{0};
    return QStringLiteral("notification-service-%1").arg(++count);
}
} // namespace

NotificationService::NotificationService(DisplaySession &display, const QString &busAddress)
    : m_display(display), m_address(busAddress), m_connectionName(connectionName()),
      m_bus(QDBusConnection::connectToBus(busAddress, m_connectionName))
{
}

NotificationService::~NotificationService() { QDBusConnection::disconnectFromBus(m_connectionName); }

bool NotificationService::start(QString *why)
{
    const QString dunst = QStandardPaths::findExecutable(QStringLiteral("dunst"),
                                                         {QStringLiteral(QUORVEL_SOURCE_DIR "/.cache/unpacked/usr/bin")});
    if (dunst.isEmpty()) {
        *why = QStringLiteral("dunst not found: run tools/unpack-daemons.sh");
        return false;
    }
    if (!m_bus.isConnected() || !m_bus.interface()) {
        *why = QStringLiteral("no connection to the test's session bus");
        return false;
    }
    // Each notification on its own: by default dunst shows repeats as one.
    const QString config = m_dir.filePath(QStringLiteral("dunstrc"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write("[global]\nstack_duplicates = false\n") < 0) {
        *why = QStringLiteral("cannot write dunst's configuration");
        return false;
    }
    file.close();
    // Its window on the session's display; it ends with the session.
    QProcessEnvironment env;
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
    m_dunst = m_display.spawn(dunst, {QStringLiteral("-config"), config}, QStringLiteral("dunst.log"), env);
    const bool up = waitUntil(
        [&] { return m_dunst->state() == QProcess::NotRunning || m_bus.interface()->isServiceRegistered(kService).value(); },
        DisplaySession::kWaitMs);
    if (!up || m_dunst->state() == QProcess::NotRunning) {
        *why = QStringLiteral("dunst did not take the notification service's name: ") + m_display.logTail(QStringLiteral("dunst.log"));
        return false;
    }
    return true;
}

std::vector<NotificationService::Notification> NotificationService::received()
{
    std::vector<Notification> all;
    m_bus.call(QDBusMessage::createMethodCall(kService, kPath, kDunst, QStringLiteral("NotificationCloseAll")), QDBus::Block,
               DisplaySession::kWaitMs);
    const QDBusMessage reply = m_bus.call(
        QDBusMessage::createMethodCall(kService, kPath, kDunst, QStringLiteral("NotificationListHistory")), QDBus::Block,
        DisplaySession::kWaitMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return all;
    // aa{sv}, the latest first.
    const QDBusArgument list = reply.arguments().first().value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        QVariantMap entry;
        list >> entry;
        const auto text = [&](const char *key) { return entry.value(QLatin1String(key)).toString(); };
        all.insert(all.begin(), {text("appname"), text("summary"), text("body")});
    }
    list.endArray();
    return all;
}
