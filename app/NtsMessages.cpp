#include "app/NtsMessages.h"

#include "app/ReplyMessages.h"

#include <netdb.h>

namespace {
// Why a name could not be looked up, for the messages that name it.
QString lookupReason(int eaiCode)
{
    if (eaiCode == EAI_AGAIN)
        return QStringLiteral("der Namensdienst antwortet nicht");
    return QString::fromLocal8Bit(::gai_strerror(eaiCode));
}

QString redirectReason(const QueryOutcome &outcome)
{
    switch (outcome.redirect) {
    case NtsRedirectRefusal::ZoneIdentifier:
        return QStringLiteral("eine Adresse mit Zonenangabe, die nur auf einem Computer selbst etwas bedeutet");
    case NtsRedirectRefusal::Port:
        return QStringLiteral("ein Port, der keinem Zeitdienst gehört (erlaubt sind 123 und die Ports ab 1024)");
    case NtsRedirectRefusal::LocalAddress:
    case NtsRedirectRefusal::None: break;
    }
    switch (outcome.redirectKind) {
    case NtsAddressKind::ThisComputer:
        return QStringLiteral("eine Adresse dieses Computers; dorthin darf nur ein Server verweisen, der selbst auf "
                              "diesem Computer läuft");
    case NtsAddressKind::PrivateNetwork:
        return QStringLiteral("eine Adresse eines privaten Netzes (10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16 oder "
                              "fc00::/7); dorthin darf nur ein Server verweisen, der selbst in einem privaten Netz "
                              "steht");
    case NtsAddressKind::SharedAddressSpace:
        return QStringLiteral("eine Adresse aus dem Netz eines Providers (100.64.0.0/10); dorthin darf nur ein Server "
                              "verweisen, der selbst in einem solchen Netz steht");
    case NtsAddressKind::LinkLocal:
        return QStringLiteral("eine link-lokale Adresse (169.254.0.0/16 oder fe80::/10); dorthin darf nur ein Server "
                              "verweisen, der selbst eine solche Adresse hat");
    case NtsAddressKind::Multicast:
        return QStringLiteral("eine Multicast-Adresse");
    case NtsAddressKind::Broadcast:
        return QStringLiteral("die Broadcast-Adresse");
    case NtsAddressKind::Unspecified:
    case NtsAddressKind::Global: break;
    }
    return QStringLiteral("eine unbestimmte Adresse (0.0.0.0/8 oder ::)");
}
} // namespace

QString ntsFailureMessage(const QueryOutcome &outcome, const QString &server, const QString &kePort)
{
    switch (outcome.failure) {
    case QueryFailure::NameNotFound:
        return QStringLiteral("Der Name des NTS-Servers %1 wurde nicht gefunden.\r"
                              "Bitte vergewissern Sie sich, dass die Adresse stimmt und eine Verbindung zum "
                              "Internet besteht.")
            .arg(server);
    case QueryFailure::NameLookupFailed:
        return QStringLiteral("Der Name des NTS-Servers %1 konnte nicht aufgelöst werden (%2).\r"
                              "Bitte prüfen Sie die Verbindung zum Netzwerk und die DNS-Einstellungen.")
            .arg(server, lookupReason(outcome.lookupError));
    case QueryFailure::NoNetwork:
        return noNetworkMessage(server);
    case QueryFailure::KeNoAnswer:
        return QStringLiteral("Der Server %1 hat den NTS-Schlüsselaustausch abgewiesen oder nicht beantwortet.\r"
                              "Entweder bietet er kein NTS an, oder der TCP-Port %2 ist gesperrt.")
            .arg(server, kePort);
    case QueryFailure::KeNotNtsKe:
        return QStringLiteral("Der Server %1 spricht kein NTS-KE (TLS 1.3, ntske/1) auf dem TCP-Port %2.\r"
                              "Vielleicht läuft dort ein anderer Dienst, oder der Server bietet kein NTS an. Bitte "
                              "prüfen Sie den Port oder wählen Sie einen anderen Server.")
            .arg(server, kePort);
    case QueryFailure::CertUntrusted:
        return QStringLiteral("Das Zertifikat des Servers %1 ist nicht vertrauenswürdig: Keine "
                              "Zertifizierungsstelle, der dieser Computer vertraut, hat es ausgestellt.\r"
                              "Die Zeit wurde nicht gestellt.")
            .arg(server);
    case QueryFailure::CertWrongName:
        return QStringLiteral("Das Zertifikat des Servers %1 gilt für einen anderen Namen.\r"
                              "Bitte vergewissern Sie sich, dass die Adresse stimmt. Die Zeit wurde nicht gestellt.")
            .arg(server);
    case QueryFailure::CertNotYetValid:
        return QStringLiteral("Das Zertifikat des Servers %1 ist noch nicht gültig.\r"
                              "Vielleicht geht die Uhr dieses Computers weit nach. Stellen Sie sie dann zuerst "
                              "einmal nach einem gewöhnlichen Server (ohne \"nts://\") und versuchen Sie es danach "
                              "erneut.")
            .arg(server);
    case QueryFailure::CertExpired:
        return QStringLiteral("Das Zertifikat des Servers %1 ist abgelaufen.\r"
                              "Ein abgelaufenes Zertifikat beweist nicht, dass der Server echt ist; die Zeit wurde "
                              "nicht gestellt. Bitte wählen Sie einen anderen Server. Geht die Uhr dieses Computers "
                              "weit vor, stellen Sie sie von Hand richtig.")
            .arg(server);
    case QueryFailure::CertNotForServers:
        return QStringLiteral("Das Zertifikat des Servers %1 ist nicht für TLS-Server ausgestellt.\r"
                              "Ein solches Zertifikat beweist nicht, dass der Server echt ist; die Zeit wurde nicht "
                              "gestellt. Bitte wählen Sie einen anderen Server.")
            .arg(server);
    case QueryFailure::KeRefused:
        return QStringLiteral("Der Server %1 hat die NTS-Anfrage abgelehnt (Fehler %2).\r"
                              "Bitte versuchen Sie es später erneut oder wählen Sie einen anderen Server.")
            .arg(server, QString::number(outcome.errorCode));
    case QueryFailure::KeBadAnswer:
        return QStringLiteral("Der Server %1 hat auf den NTS-Schlüsselaustausch keine gültige Antwort gegeben.\r"
                              "Bitte wählen Sie einen anderen Server.")
            .arg(server);
    case QueryFailure::NoCookie:
        return QStringLiteral("Der Server %1 hat beim NTS-Schlüsselaustausch kein Cookie geliefert.\r"
                              "Ohne Cookie ist keine gesicherte Zeitanfrage möglich; bitte wählen Sie einen "
                              "anderen Server.")
            .arg(server);
    case QueryFailure::NtpServerRefused:
        return QStringLiteral("Der Server %1 verweist für die Zeitanfrage auf %2 (Port %3), dorthin fragt Quorvel "
                              "nicht: %4.\r"
                              "Bitte wählen Sie einen anderen Server.")
            .arg(server,
                 outcome.ntpServer.isEmpty() ? QStringLiteral("seine eigene Adresse")
                                             : quotedServerText(outcome.ntpServer),
                 QString::number(outcome.ntpPort), redirectReason(outcome));
    case QueryFailure::NtpNameNotFound:
        return QStringLiteral("Der Server %1 verweist für die Zeitanfrage auf %2, dessen Name nicht "
                              "aufgelöst werden konnte (%3).\r"
                              "Bitte wählen Sie einen anderen Server.")
            .arg(server, quotedServerText(outcome.ntpServer), lookupReason(outcome.lookupError));
    case QueryFailure::NoAnswer:
        return QStringLiteral("Der Server %1 hat auf die gesicherte Zeitanfrage nicht geantwortet.\r"
                              "Bitte vergewissern Sie sich, dass eine Firewall UDP-Port %2 durchlässt.")
            .arg(server, QString::number(outcome.ntpPort));
    case QueryFailure::BadReply:
        return QStringLiteral("Die Antwort des Servers %1 hat die NTS-Echtheitsprüfung nicht bestanden: Sie "
                              "wurde unterwegs verändert oder stammt nicht vom Server.\r"
                              "Die Zeit wurde nicht gestellt.")
            .arg(server);
    case QueryFailure::ReplyUnusable: return unusableReply(outcome.replyCheck, server);
    case QueryFailure::CookieRejected:
        return QStringLiteral("Der Server %1 hat die gesicherte Zeitanfrage zweimal zurückgewiesen.\r"
                              "Bitte versuchen Sie es später erneut oder wählen Sie einen anderen Server.")
            .arg(server);
    case QueryFailure::CookieRejectedOnce:
        return QStringLiteral("Der Server %1 hat die gesicherte Zeitanfrage zurückgewiesen (NTS-NAK), und für einen "
                              "zweiten Schlüsselaustausch reichte die Zeit nicht.\r"
                              "Bitte versuchen Sie es später erneut oder wählen Sie einen anderen Server.")
            .arg(server);
    case QueryFailure::ModuleMissing:
        return QStringLiteral("Der Server %1 kann nicht über NTS abgefragt werden: Das NTS-Modul von Quorvel fehlt "
                              "(%2).\rBitte installieren Sie Quorvel neu. Server ohne \"nts://\" sind davon nicht "
                              "betroffen.")
            .arg(server, outcome.detail);
    case QueryFailure::ModuleBroken:
        return QStringLiteral("Der Server %1 kann nicht über NTS abgefragt werden: Das NTS-Modul von Quorvel ist "
                              "beschädigt (%2).\rBitte installieren Sie Quorvel neu. Server ohne \"nts://\" sind "
                              "davon nicht betroffen.")
            .arg(server, outcome.detail);
    case QueryFailure::ModuleOtherBuild:
        return QStringLiteral("Der Server %1 kann nicht über NTS abgefragt werden: Das NTS-Modul (%2) gehört zu einer "
                              "anderen Version von Quorvel.\rBitte beenden und starten Sie Quorvel neu; hilft das "
                              "nicht, installieren Sie Quorvel neu.")
            .arg(server, outcome.detail);
    case QueryFailure::ModuleForeignOwner:
        return QStringLiteral("Der Server %1 kann nicht über NTS abgefragt werden: Das NTS-Modul von Quorvel (%2) "
                              "gehört dem Benutzer mit der Nummer %3, weder root noch dem Eigentümer des Programms "
                              "(Nummer %4); Quorvel lädt es deshalb nicht.\rBitte installieren Sie Quorvel neu. "
                              "Server ohne \"nts://\" sind davon nicht betroffen.")
            .arg(server, outcome.detail, QString::number(outcome.moduleOwner), QString::number(outcome.programOwner));
    case QueryFailure::ModuleWritable:
        return QStringLiteral("Der Server %1 kann nicht über NTS abgefragt werden: Das NTS-Modul von Quorvel (%2) "
                              "dürfen außer seinem Eigentümer auch andere Benutzer verändern (Rechte %3); Quorvel "
                              "lädt es deshalb nicht.\rBitte nehmen Sie ihnen das Schreibrecht (chmod go-w \"%2\") "
                              "oder installieren Sie Quorvel neu. Server ohne \"nts://\" sind davon nicht betroffen.")
            .arg(server, outcome.detail, QStringLiteral("%1").arg(outcome.moduleMode, 4, 8, QLatin1Char('0')));
    case QueryFailure::None: break;
    }
    return QStringLiteral("Die Zeit konnte nicht über NTS vom Server %1 bezogen werden.").arg(server);
}
