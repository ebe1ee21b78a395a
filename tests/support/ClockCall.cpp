#include "support/ClockCall.h"

#include <QFile>
#include <QList>

std::vector<ClockCall> readClockCalls(const QString &path)
{
    std::vector<ClockCall> calls;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return calls;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() != 3)
            continue;
        calls.push_back({fields[0].toLongLong(), fields[1].toLongLong(), fields[2].toLongLong()});
    }
    return calls;
}
