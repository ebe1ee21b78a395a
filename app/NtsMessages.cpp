#include "app/NtsMessages.h"

QString ntsFailureMessage(const NtsOutcome &outcome, const QString &server, const QString &kePort)
{
    switch (outcome.failure) {
    case NtsFailure::NameNotFound:
        return QStringLiteral("Der Name des NTS-Servers %1 wurde nicht gefunden.\r"
                              "Bitte vergewissern Sie sich, dass die Adresse stimmt und eine Verbindung zum "
                              "Internet besteht.")
            .arg(server);
    case NtsFailure::NameLookupFailed:
        return QStringLiteral("Der Name des NTS-Servers %1 konnte nicht aufgelöst werden (%2).\r"
                              "Bitte prüfen Sie die Verbindung zum Netzwerk und die DNS-Einstellungen.")
            .arg(server, outcome.detail);
    case NtsFailure::KeNoAnswer:
        return QStringLiteral("Der Server %1 hat den NTS-Schlüsselaustausch abgewiesen oder nicht beantwortet.\r"
                              "Entweder bietet er kein NTS an, oder der TCP-Port %2 ist gesperrt.")
            .arg(server, kePort);
    case NtsFailure::CertUntrusted:
        return QStringLiteral("Das Zertifikat des Servers %1 ist nicht vertrauenswürdig: Keine "
                              "Zertifizierungsstelle, der dieser Computer vertraut, hat es ausgestellt.\r"
                              "Die Zeit wurde nicht gestellt.")
            .arg(server);
    case NtsFailure::CertWrongName:
        return QStringLiteral("Das Zertifikat des Servers %1 gilt für einen anderen Namen.\r"
                              "Bitte vergewissern Sie sich, dass die Adresse stimmt. Die Zeit wurde nicht gestellt.")
            .arg(server);
    case NtsFailure::CertNotValidNow:
        return QStringLiteral("Das Zertifikat des Servers %1 ist noch nicht oder nicht mehr gültig.\r"
                              "Vielleicht geht die Uhr dieses Computers weit falsch. Stellen Sie sie dann zuerst "
                              "einmal nach einem gewöhnlichen Server (ohne \"nts://\") und versuchen Sie es danach "
                              "erneut.")
            .arg(server);
    case NtsFailure::KeRefused:
        return QStringLiteral("Der Server %1 hat die NTS-Anfrage abgelehnt (Fehler %2).\r"
                              "Bitte versuchen Sie es später erneut oder wählen Sie einen anderen Server.")
            .arg(server)
            .arg(outcome.errorCode);
    case NtsFailure::KeBadAnswer:
        return QStringLiteral("Der Server %1 hat auf den NTS-Schlüsselaustausch keine gültige Antwort gegeben.\r"
                              "Bitte wählen Sie einen anderen Server.")
            .arg(server);
    case NtsFailure::NoCookie:
        return QStringLiteral("Der Server %1 hat beim NTS-Schlüsselaustausch kein Cookie geliefert.\r"
                              "Ohne Cookie ist keine gesicherte Zeitanfrage möglich; bitte wählen Sie einen "
                              "anderen Server.")
            .arg(server);
    case NtsFailure::NtpNameNotFound:
        return QStringLiteral("Der Server %1 verweist für die Zeitanfrage auf \"%2\", dessen Name nicht "
                              "gefunden wurde.\r"
                              "Bitte wählen Sie einen anderen Server.")
            .arg(server, outcome.detail);
    case NtsFailure::NoNtpAnswer:
        return QStringLiteral("Der Server %1 hat auf die gesicherte Zeitanfrage nicht geantwortet.\r"
                              "Bitte vergewissern Sie sich, dass eine Firewall UDP-Port 123 durchlässt.")
            .arg(server);
    case NtsFailure::NotAuthenticated:
        return QStringLiteral("Die Antwort des Servers %1 hat die NTS-Echtheitsprüfung nicht bestanden: Sie "
                              "wurde unterwegs verändert oder stammt nicht vom Server.\r"
                              "Die Zeit wurde nicht gestellt.")
            .arg(server);
    case NtsFailure::CookieRejected:
        return QStringLiteral("Der Server %1 hat die gesicherte Zeitanfrage zweimal zurückgewiesen.\r"
                              "Bitte versuchen Sie es später erneut oder wählen Sie einen anderen Server.")
            .arg(server);
    case NtsFailure::ModuleMissing:
        return QStringLiteral("Der Server %1 kann nicht über NTS abgefragt werden: Das NTS-Modul von Quorvel fehlt "
                              "(%2).\rBitte installieren Sie Quorvel neu. Server ohne \"nts://\" sind davon nicht "
                              "betroffen.")
            .arg(server, outcome.detail);
    case NtsFailure::ModuleBroken:
        return QStringLiteral("Der Server %1 kann nicht über NTS abgefragt werden: Das NTS-Modul von Quorvel ist "
                              "beschädigt (%2).\rBitte installieren Sie Quorvel neu. Server ohne \"nts://\" sind "
                              "davon nicht betroffen.")
            .arg(server, outcome.detail);
    case NtsFailure::ModuleOtherBuild:
        return QStringLiteral("Der Server %1 kann nicht über NTS abgefragt werden: Das NTS-Modul (%2) gehört zu einer "
                              "anderen Version von Quorvel.\rBitte beenden und starten Sie Quorvel neu; hilft das "
                              "nicht, installieren Sie Quorvel neu.")
            .arg(server, outcome.detail);
    case NtsFailure::None: break;
    }
    return QStringLiteral("Die Zeit konnte nicht über NTS vom Server %1 bezogen werden.").arg(server);
}
