#include "app/NetTimeMessages.h"

#include "app/ReplyMessages.h"

QString computerTimeMessage(const ComputerTime &time, const QString &name)
{
    const QString said = time.netSaid.join(QLatin1Char('\r'));
    switch (time.failure) {
    case NetTimeFailure::None:
        break;
    case NetTimeFailure::NotStarted:
        return QStringLiteral("Der Befehl \"net\" konnte nicht gestartet werden.\r"
                              "Installieren Sie das Paket samba-common-bin.");
    case NetTimeFailure::TimedOut:
        return QStringLiteral("Der Netzwerk-PC %1 hat nicht innerhalb von %2 Sekunden geantwortet.")
            .arg(name, QString::number(kNetTimeoutMs / 1000));
    case NetTimeFailure::NoNetwork:
        return QStringLiteral("Keine Netzwerkverbindung: Der Netzwerk-PC %1 ist nicht erreichbar.\r"
                              "Bitte stellen Sie eine Verbindung zum Netzwerk her und versuchen Sie es erneut.\r%2")
            .arg(name, said);
    case NetTimeFailure::Failed:
        if (said.isEmpty())
            return QStringLiteral("Die Zeit des Netzwerk-PCs %1 konnte nicht gelesen werden "
                                  "(\"net\" endete mit dem Status %2).")
                .arg(name, QString::number(time.exitCode));
        return QStringLiteral("Die Zeit des Netzwerk-PCs %1 konnte nicht gelesen werden:\r%2").arg(name, said);
    case NetTimeFailure::BeforeBuild:
        return QStringLiteral("Der Netzwerk-PC %1 hat eine Zeit genannt, die nicht stimmen kann: %2.\r"
                              "Bitte stellen Sie dort die Uhr richtig oder wählen Sie einen anderen Netzwerk-PC.")
            .arg(name, beforeBuildReason(time.unixMs));
    case NetTimeFailure::Unreadable:
        return QStringLiteral("Der Befehl \"net\" lieferte für den Netzwerk-PC %1 keine lesbare Zeit:\r%2")
            .arg(name, said.isEmpty() ? QStringLiteral("(keine Ausgabe)") : said);
    }
    return {};
}
