#include "support/Namespace.h"

#include <QFile>
#include <QList>
#include <QProcess>
#include <ctime>
#include <sched.h>

bool insideUserNamespace()
{
    QFile map(QStringLiteral("/proc/self/uid_map"));
    if (!map.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> fields = map.readAll().simplified().split(' ');
    return !(fields.size() >= 3 && fields[0] == "0" && fields[1] == "0" && fields[2] == "4294967295");
}

bool dateCannotSetTheClock(QString *detail)
{
    // Outside, root's date would succeed: not even the current time is tried there.
    if (!insideUserNamespace()) {
        if (detail)
            *detail = QStringLiteral("not inside a user namespace");
        return false;
    }
    QProcess date;
    date.setProcessChannelMode(QProcess::MergedChannels);
    date.start(QStringLiteral("date"), {QStringLiteral("-s"), QStringLiteral("@%1").arg(std::time(nullptr))});
    const bool ended = date.waitForFinished(10000);
    const QString said = QString::fromLocal8Bit(date.readAll()).trimmed();
    if (detail)
        *detail = said;
    return ended && date.exitStatus() == QProcess::NormalExit && date.exitCode() != 0
        && said.contains(QStringLiteral("Operation not permitted"));
}

bool enterNetworkWithoutLoopback()
{
    return insideUserNamespace() && ::unshare(CLONE_NEWNET) == 0;
}
