/*
 * Splits an entry into scheme, host and port, and supplies the default service where no port is
 * written. The parser strips the scheme, then tries brackets, then counts colons; valid is set
 * only at the end of a path, so every early return gives an invalid entry that keeps the parts
 * read so far.
 */
#include "sntp/ServerEntry.h"

namespace {
bool validPort(const QString &text)
{
    // Five digits at most keep toInt from overflowing; 99999 gets this far and fails the range
    // below. The digit test refuses "+80", which toInt would accept.
    if (text.isEmpty() || text.size() > 5)
        return false;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    const int port = text.toInt();
    return port >= 1 && port <= 65535;
}
} // namespace

QString ServerEntry::serviceOrDefault() const
{
    if (!service.isEmpty())
        return service;
    return nts ? QString::number(kNtsKePort) : QStringLiteral("ntp");
}

ServerEntry parseServerEntry(const QString &text)
{
    ServerEntry entry;
    QString rest = text;
    const QLatin1String scheme("nts://");
    if (rest.startsWith(scheme, Qt::CaseInsensitive)) {
        entry.nts = true;
        rest = rest.mid(scheme.size());
    }
    if (rest.startsWith(QLatin1Char('['))) {
        const qsizetype close = rest.indexOf(QLatin1Char(']'));
        if (close < 0)
            return entry;
        // For "[::1]:123" close is 4, so the host is "::1" and after is ":123".
        entry.host = rest.mid(1, close - 1);
        const QString after = rest.mid(close + 1);
        if (!after.isEmpty()) {
            if (!after.startsWith(QLatin1Char(':')))
                return entry;
            entry.badPort = !validPort(after.mid(1));
            if (entry.badPort)
                return entry;
            entry.service = after.mid(1);
        }
        entry.valid = !entry.host.isEmpty();
        return entry;
    }
    const qsizetype colons = rest.count(QLatin1Char(':'));
    if (colons == 1) {
        const qsizetype colon = rest.indexOf(QLatin1Char(':'));
        entry.host = rest.left(colon);
        const QString port = rest.mid(colon + 1);
        entry.badPort = !validPort(port);
        if (entry.badPort)
            return entry;
        entry.service = port;
    } else {
        // No colon: a name or IPv4 address; several: a bare IPv6 address.
        entry.host = rest;
    }
    // ":123" has a good port but no host, so it ends up invalid with badPort false.
    entry.valid = !entry.host.isEmpty();
    return entry;
}
