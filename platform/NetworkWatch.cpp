/*
 * Waits in an event loop ended by a timer or, sooner, by NetworkManager's StateChanged signal,
 * connected once in the constructor.
 */
#include "platform/NetworkWatch.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTimer>

NetworkWatch::NetworkWatch()
{
    // Without the bus or the service nothing is connected, so only the timer ends a wait.
    QDBusConnection bus = QDBusConnection::systemBus();
    const QString service = QStringLiteral("org.freedesktop.NetworkManager");
    if (bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(service).value())
        bus.connect(service, QStringLiteral("/org/freedesktop/NetworkManager"), service,
                    QStringLiteral("StateChanged"), &m_loop, SLOT(quit()));
}

void NetworkWatch::wait(int ms)
{
    // Must precede exec(), which blocks until something quits the loop.
    QTimer::singleShot(ms, &m_loop, &QEventLoop::quit);
    m_loop.exec(QEventLoop::ExcludeUserInputEvents);
}
