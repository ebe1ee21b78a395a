#include "platform/SingleInstance.h"
#include "platform/SessionBus.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace {
const char kName[] = "io.github.quorvel.Quorvel";
const char kPath[] = "/io/github/quorvel/Quorvel";
} // namespace

bool SingleInstance::handOver()
{
    QDBusConnection bus = sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    // The object first, so whoever sees the name can already call it.
    bus.registerObject(QString::fromLatin1(kPath), this, QDBusConnection::ExportScriptableSlots);
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> claimed = bus.interface()->registerService(
        QString::fromLatin1(kName), QDBusConnectionInterface::DontQueueService,
        QDBusConnectionInterface::DontAllowReplacement);
    if (!claimed.isValid() || claimed.value() == QDBusConnectionInterface::ServiceRegistered)
        return false;
    bus.unregisterObject(QString::fromLatin1(kPath));
    const QDBusMessage reply = bus.call(QDBusMessage::createMethodCall(QString::fromLatin1(kName), QString::fromLatin1(kPath),
                                                                       QString::fromLatin1(kName), QStringLiteral("Activate")),
                                        QDBus::Block, 5000);
    // A Quorvel that does not answer cannot show its window: then this one runs.
    return reply.type() == QDBusMessage::ReplyMessage;
}

void SingleInstance::Activate() { emit activationRequested(); }
