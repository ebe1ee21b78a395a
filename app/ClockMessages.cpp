#include "app/ClockMessages.h"

#include <QCoreApplication>
#include <cstring>

namespace {
QString failedText(const QString &reason)
{
    return QStringLiteral("Die Systemzeit konnte nicht gestellt werden: ") + reason;
}

// No right and no clock service: names CAP_SYS_TIME and the setcap line for this program.
QString noRightText()
{
    return failedText(QStringLiteral("Quorvel fehlt das Recht, die Uhr zu stellen (CAP_SYS_TIME).\r"
                                     "Starten Sie Quorvel als root, oder geben Sie dem Programm dieses Recht mit:\r"
                                     "sudo setcap cap_sys_time+ep %1"))
        .arg(QCoreApplication::applicationFilePath());
}

// The service's own words as a sentence.
QString sentence(QString text)
{
    if (!text.endsWith(QLatin1Char('.')) && !text.endsWith(QLatin1Char('!')))
        text += QLatin1Char('.');
    return text;
}
} // namespace

QString clockFailureMessage(const ClockOutcome &outcome)
{
    switch (outcome.failure) {
    case ClockFailure::None:
        break;
    case ClockFailure::KernelRefused:
        return failedText(QString::fromLocal8Bit(std::strerror(outcome.errnoValue)) + QLatin1Char('.'));
    case ClockFailure::NoRight:
        return noRightText();
    case ClockFailure::AutomaticSyncOn:
        return failedText(QStringLiteral("Die automatische Zeitsynchronisation des Systems ist eingeschaltet.\r"
                                         "Schalten Sie sie mit \"timedatectl set-ntp false\" aus, wenn Quorvel "
                                         "die Uhr stellen soll."));
    case ClockFailure::Denied:
        return failedText(QStringLiteral("Das Recht, die Uhr zu stellen, wurde verweigert.\r"
                                         "Bestätigen Sie die Nachfrage mit dem Passwort eines Administrators. "
                                         "Für unbeaufsichtigte Läufe geben Sie Quorvel das Recht mit\r"
                                         "sudo setcap cap_sys_time+ep %1\r"
                                         "oder erlauben Sie es mit einer polkit-Regel (siehe \"man quorvel\")."))
            .arg(QCoreApplication::applicationFilePath());
    case ClockFailure::ServiceSilent:
        return failedText(QStringLiteral("Der Uhrdienst des Systems (systemd-timedated) hat nicht geantwortet."));
    case ClockFailure::ServiceRefused:
        return failedText(sentence(outcome.serviceSaid));
    }
    return {};
}
