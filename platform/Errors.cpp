#include "platform/Errors.h"
#include "platform/Message.h"

QString uncaughtText(const QString &message)
{
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

void reportUncaught(const QString &message)
{
    showMessageTitled(MsgKind::Error, QString::fromLatin1(kAppTitle), uncaughtText(message));
}
