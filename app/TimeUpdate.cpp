#include "app/TimeUpdate.h"

#include "platform/Clock.h"
#include "platform/DateTime.h"
#include "platform/NetTime.h"
#include "platform/Notify.h"
#include "platform/Wait.h"
#include "app/NtsMessages.h"
#include "sntp/NtsClient.h"
#include "sntp/SNTPsend.h"
#include "sntp/ServerEntry.h"

#include <QDateTime>
#include <cstdio>

const char *const kDefaultServer = "pool.ntp.org";

TimeSource selectedSource(bool sn, bool ln)
{
    if (ln)
        return TimeSource::Computer;
    return sn ? TimeSource::Server : TimeSource::None;
}

QString oneLine(QString text)
{
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

namespace {
struct ServerAnswer {
    bool ok = false;
    SntpFailure failure = SntpFailure::None;
    ClockTarget target;
};

// An "nts://" entry: asked with NTS only, never with plain SNTP, which an attacker could force.
UpdateResult fromNtsServer(const QString &server, const ServerEntry &entry, bool interactive)
{
    struct NtsAnswer {
        NtsOutcome outcome;
        ClockTarget target;
    };
    const NtsAnswer answer = runInBackground([entry] {
        NtsAnswer a;
        a.outcome = NtsClient().query(entry);
        if (a.outcome.ok) {
            // The offset is taken the moment the reply was decoded.
            a.target.utc = dateTimeToSystemTime(a.outcome.replyTime);
            a.target.offsetUs = dateTimeToUnixMs(a.outcome.replyTime) * 1000 - localClockUs();
        }
        return a;
    });
    UpdateResult result;
    result.kind = MsgKind::Error;
    if (!answer.outcome.ok) {
        result.message = ntsFailureMessage(answer.outcome, server, entry.serviceOrDefault());
        result.reason = oneLine(result.message);
        return result;
    }
    const ClockOutcome clock = setClock(answer.target, interactive);
    if (!clock.set) {
        result.message = clock.error;
        result.reason = oneLine(clock.error);
        return result;
    }
    result.clockSet = true;
    result.kind = MsgKind::Information;
    result.message = QStringLiteral("Die Zeit wurde erfolgreich synchronisiert mit ") + server
                     + QStringLiteral("!\rAktuelle Zeit-Daten: ") + dateTimeText(QDateTime::currentDateTime())
                     + QLatin1Char('.');
    return result;
}

UpdateResult fromServer(const QString &server, bool interactive)
{
    if (const ServerEntry entry = parseServerEntry(server); entry.nts)
        return fromNtsServer(server, entry, interactive);
    // Name look-up and the wait for the reply happen off the event loop, so the windows keep painting.
    const ServerAnswer answer = runInBackground([server] {
        TSNTPSend client;
        client.TimeoutMs = 7000;
        client.ServerHost = server;
        ServerAnswer a;
        a.ok = client.QueryServer();
        a.failure = client.LastFailure();
        if (a.ok) {
            // The offset is taken the moment the reply was decoded.
            a.target.utc = dateTimeToSystemTime(client.ReplyTime());
            a.target.offsetUs = dateTimeToUnixMs(client.ReplyTime()) * 1000 - localClockUs();
        }
        return a;
    });
    UpdateResult result;
    if (!answer.ok) {
        result.kind = MsgKind::Error;
        result.message = QStringLiteral("Es konnte keine Verbindung zum angegebenen Server hergestellt werden!\r"
                                        "Bitte vergewissern sie sich, dass die Adresse stimmt und eine Verbindung "
                                        "zum Internet besteht.");
        switch (answer.failure) {
        case SntpFailure::NameNotFound:
            result.reason = QStringLiteral("Der Servername \"%1\" wurde nicht gefunden.").arg(server);
            break;
        case SntpFailure::BadReply:
            result.reason = QStringLiteral("Keine gültige Antwort vom Server %1.").arg(server);
            break;
        default:
            result.reason = QStringLiteral("Keine Antwort vom Server %1.").arg(server);
        }
        return result;
    }
    const ClockOutcome clock = setClock(answer.target, interactive);
    if (!clock.set) {
        result.kind = MsgKind::Error;
        result.message = clock.error;
        result.reason = oneLine(clock.error);
        return result;
    }
    result.clockSet = true;
    result.message = QStringLiteral("Die Zeit wurde erfolgreich synchronisiert mit ") + server
                     + QStringLiteral("!\rAktuelle Zeit-Daten: ") + dateTimeText(QDateTime::currentDateTime())
                     + QLatin1Char('.');
    return result;
}

UpdateResult fromComputer(const QString &name, bool interactive)
{
    UpdateResult result;
    result.kind = MsgKind::Error;
    const ComputerTime time = readComputerTime(name);
    if (!time.ok) {
        result.message = time.error;
        result.reason = oneLine(time.error);
        return result;
    }
    const ClockOutcome clock = setClock(time.target, interactive);
    if (!clock.set) {
        result.message = clock.error;
        result.reason = oneLine(clock.error);
        return result;
    }
    // A network-PC update that worked says nothing.
    result.clockSet = true;
    return result;
}
} // namespace

UpdateResult updateClock(TimeSource source, const QString &address, bool interactive)
{
    switch (source) {
    case TimeSource::Server: return fromServer(address, interactive);
    case TimeSource::Computer: return fromComputer(address, interactive);
    case TimeSource::None: break;
    }
    UpdateResult result;
    result.reason = QStringLiteral("Keine Zeitquelle ausgewählt.");
    return result;
}

QString storedAddressError(TimeSource source, const QString &address)
{
    if (!address.isEmpty())
        return {};
    if (source == TimeSource::Server)
        return QStringLiteral("Es ist keine gültige SNTP-/NTP Server-Adresse gespeichert!\r"
                              "Bitte starten Sie das Programm im Normal-Modus und speichern sie in der "
                              "Server-Liste einen gültigen Server!");
    if (source == TimeSource::Computer)
        return QStringLiteral("Es ist kein gültiger Computername gespeichert!\r"
                              "Bitte starten Sie das Programm im Normal-Modus und speichern sie in der "
                              "Server-Liste einen gültigen Computer!");
    return {};
}

void reportUnattendedFailure(const QString &reason)
{
    const QByteArray line = (QStringLiteral("quorvel: ") + oneLine(reason) + QLatin1Char('\n')).toLocal8Bit();
    std::fputs(line.constData(), stderr);
    std::fflush(stderr);
    if (!messagesToStderr() && !notifyDesktop(oneLine(reason)))
        showMessage(MsgKind::Error, reason);
}
