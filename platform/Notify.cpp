#include "platform/Notify.h"
#include "platform/SessionBus.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QImage>
#include <QStringList>
#include <QVariantMap>

namespace {
Notifier g_notifier;

// The "image-data" hint: width, height, bytes per row, alpha, bits per sample,
// samples per pixel, then the pixels as RGBA bytes.
QVariant imageData()
{
    const QImage picture =
        QImage(QStringLiteral(":/resources/icons/quorvel-48.png")).convertToFormat(QImage::Format_RGBA8888);
    if (picture.isNull())
        return {};
    QDBusArgument image;
    image.beginStructure();
    image << picture.width() << picture.height() << int(picture.bytesPerLine()) << true << 8 << 4
          << QByteArray(reinterpret_cast<const char *>(picture.constBits()), picture.sizeInBytes());
    image.endStructure();
    return QVariant::fromValue(image);
}
// Only the three characters that markup gives a meaning to in a text.
QString plainText(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        if (c == QLatin1Char('&'))
            out += QLatin1String("&amp;");
        else if (c == QLatin1Char('<'))
            out += QLatin1String("&lt;");
        else if (c == QLatin1Char('>'))
            out += QLatin1String("&gt;");
        else
            out += c;
    }
    return out;
}
} // namespace

void setNotifier(Notifier notifier) { g_notifier = std::move(notifier); }

QDBusMessage notificationCall(const QString &reason)
{
    return notificationCall(QString::fromUtf8(kNotificationSummary), reason);
}

QDBusMessage notificationCall(const QString &summary, const QString &text)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("io.github.quorvel.Quorvel"));
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(1)));
    const QVariant image = imageData();
    if (image.isValid())
        hints.insert(QStringLiteral("image-data"), image);
    call << QStringLiteral("Quorvel") << uint(0) << QStringLiteral("quorvel")
         << summary << plainText(text) << QStringList() << hints << int(-1);
    return call;
}

bool notifyDesktop(const QString &reason) { return notifyDesktop(QString::fromUtf8(kNotificationSummary), reason); }

bool notifyDesktop(const QString &summary, const QString &text)
{
    if (g_notifier)
        return g_notifier(summary, text);
    QDBusConnection bus = sessionBus();
    if (!bus.isConnected())
        return false;
    const QDBusMessage reply = bus.call(notificationCall(summary, text), QDBus::Block, 5000);
    return reply.type() == QDBusMessage::ReplyMessage;
}
