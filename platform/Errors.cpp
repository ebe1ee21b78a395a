#include "platform/Errors.h"
#include "platform/Message.h"

QString appTitle()
{
    return QStringLiteral("Quorvel %1.%2").arg(QUORVEL_VERSION_MAJOR).arg(QUORVEL_VERSION_MINOR);
}

QString uncaughtText(const QString &message)
{
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

void reportUncaught(const QString &message)
{
    showMessageTitled(MsgKind::Error, appTitle(), uncaughtText(message));
}
