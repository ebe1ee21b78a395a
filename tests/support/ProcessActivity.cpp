#include "support/ProcessActivity.h"
#include "support/WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <utility>

long long wakeUps(qint64 pid)
{
    long long total = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks.filePath(task + QStringLiteral("/status")));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:"))
                total += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
        }
    }
    return total;
}

long long cpuTicks(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    // The fields after the command name, which may hold blanks: state is the first, utime the 12th.
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 12 ? fields[11].toLongLong() + fields[12].toLongLong() : -1;
}

bool waitUntilSettled(qint64 pid, int timeoutMs)
{
    long long before = wakeUps(pid);
    return waitUntil(
        [&] {
            QTest::qWait(1000);
            const long long now = wakeUps(pid);
            return std::exchange(before, now) == now;
        },
        timeoutMs);
}
