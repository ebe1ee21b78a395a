// The notification of a failed unattended run, as a notification service on the
// session bus receives it: what happened, why, and whose it is.
#include "platform/Notify.h"
#include "support/PrivateBus.h"
#include "support/WaitUntil.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QImage>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <gtest/gtest.h>

namespace {

// A notification service of the test's own, on a thread of its own: the program's call
// blocks its thread until the answer comes.
class FakeNotifications : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QList<QVariant> lastCall() const
    {
        QMutexLocker lock(&m_mutex);
        return m_call;
    }
    QVariantMap lastHints() const
    {
        QMutexLocker lock(&m_mutex);
        return m_hints;
    }
    // image-data read out while the message is at hand: width, height, stride, alpha,
    // bits, channels, byte count.
    QList<int> image() const
    {
        QMutexLocker lock(&m_mutex);
        return m_image;
    }

public slots:
    uint Notify(const QString &, uint, const QString &, const QString &, const QString &, const QStringList &,
                const QVariantMap &hints, int)
    {
        QMutexLocker lock(&m_mutex);
        m_call = message().arguments();
        m_hints = hints;
        if (hints.contains(QStringLiteral("image-data"))) {
            const QDBusArgument data = hints.value(QStringLiteral("image-data")).value<QDBusArgument>();
            int width = 0, height = 0, stride = 0, bits = 0, channels = 0;
            bool alpha = false;
            QByteArray pixels;
            data.beginStructure();
            data >> width >> height >> stride >> alpha >> bits >> channels >> pixels;
            data.endStructure();
            m_image = {width, height, stride, alpha ? 1 : 0, bits, channels, int(pixels.size())};
        }
        return 7;
    }

private:
    mutable QMutex m_mutex;
    QList<QVariant> m_call;
    QVariantMap m_hints;
    QList<int> m_image;
};

TEST(DesktopNotification, SaysTheClockWasNotSetWithTheReasonAsPlainTextAndTheIcon)
{
    PrivateSessionBus bus;
    ASSERT_TRUE(bus.start()) << bus.errorString().toStdString();
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());

    QThread serviceThread;
    FakeNotifications service;
    service.moveToThread(&serviceThread);
    serviceThread.start();
    QDBusConnection serviceBus = QDBusConnection::connectToBus(bus.address(), QStringLiteral("fake-notifications"));
    ASSERT_TRUE(serviceBus.isConnected());
    ASSERT_TRUE(serviceBus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                                          QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(serviceBus.registerService(QStringLiteral("org.freedesktop.Notifications")));

    const QString reason = QStringLiteral("Der Server <b>x</b> & \"y\" antwortet nicht.");
    EXPECT_TRUE(notifyDesktop(reason));
    const QList<QVariant> call = service.lastCall();
    ASSERT_EQ(call.size(), 8);
    EXPECT_EQ(call[0].toString(), QStringLiteral("Quorvel"));
    EXPECT_EQ(call[2].toString(), QStringLiteral("quorvel")) << "the icon by name";
    EXPECT_EQ(call[3].toString(), QStringLiteral("Die Uhr wurde nicht gestellt"));
    EXPECT_EQ(call[4].toString(), QStringLiteral("Der Server &lt;b&gt;x&lt;/b&gt; &amp; \"y\" antwortet nicht."));
    const QImage icon(QStringLiteral(":/resources/icons/quorvel-48.png"));
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(service.image(), (QList<int>{icon.width(), icon.height(), icon.width() * 4, 1, 8, 4,
                                           icon.width() * icon.height() * 4}))
        << "the picture as image data";

    QDBusConnection::disconnectFromBus(QStringLiteral("fake-notifications"));
    serviceThread.quit();
    serviceThread.wait();
}

} // namespace

#include "test_notification.moc"
