/*
 * Builds the German texts for an update as a whole as plain functions without shared state: each
 * returns a finished QString and leaves showing it to the caller. Several texts separate their
 * lines with a bare "\r", which suits a message box; oneLine flattens them for places that hold
 * one line.
 */
#include "app/UpdateMessages.h"

QString updatedMessage(const QString &server, const QString &nowText)
{
    // Joined with + and not with arg(), so a "%1" inside the server entry stays plain text.
    return QStringLiteral("Die Zeit wurde erfolgreich synchronisiert mit ") + server
        + QStringLiteral("!\rAktuelle Zeit-Daten: ") + nowText + QLatin1Char('.');
}

QString noServerEntered() { return QStringLiteral("Bitte geben Sie eine gültige SNTP-/NTP Server-Adresse ein!"); }

QString noComputerEntered() { return QStringLiteral("Bitte geben Sie einen gültigen Computernamen ein!"); }

QString noSourceSelected() { return QStringLiteral("Keine Zeitquelle ausgewählt."); }

QString noStoredServer()
{
    return QStringLiteral("Es ist keine gültige SNTP-/NTP Server-Adresse gespeichert!\r"
                          "Bitte starten Sie das Programm im Normal-Modus und speichern sie in der "
                          "Server-Liste einen gültigen Server!");
}

QString noStoredComputer()
{
    return QStringLiteral("Es ist kein gültiger Computername gespeichert!\r"
                          "Bitte starten Sie das Programm im Normal-Modus und speichern sie in der "
                          "Server-Liste einen gültigen Computer!");
}

QString networkWaited(int seconds)
{
    return QStringLiteral("Quorvel hat %1 Sekunden auf das Netzwerk gewartet.").arg(seconds);
}

QString oneLine(QString text)
{
    // The pair has to go first: "a\r\nb" becomes "a b", while replacing the single characters
    // first would leave two blanks.
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}
