#include "support/Namespace.h"

#include <QFile>
#include <QList>

bool insideUserNamespace()
{
    QFile map(QStringLiteral("/proc/self/uid_map"));
    if (!map.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> fields = map.readAll().simplified().split(' ');
    return !(fields.size() >= 3 && fields[0] == "0" && fields[1] == "0" && fields[2] == "4294967295");
}
