/*
 * Chooses the two texts for a failed plain SNTP query by outcome.failure alone. Some failures show
 * the window a general connection text and keep the detail for the reason; the others give both
 * places the same sentence, with the reason passed through oneLine.
 */
#include "app/SntpMessages.h"

#include "app/ReplyMessages.h"
#include "app/UpdateMessages.h"

namespace {
// The window's words for a server that gave no time, whatever the reason.
const QString kNoConnection = QStringLiteral(
    "Es konnte keine Verbindung zum angegebenen Server hergestellt werden!\r"
    "Bitte vergewissern sie sich, dass die Adresse stimmt und eine Verbindung zum Internet besteht.");

// The window text names no server here, so the reason passed in has to.
SntpFailureText noConnection(const QString &reason) { return {kNoConnection, reason}; }

SntpFailureText inOneLine(const QString &message) { return {message, oneLine(message)}; }
} // namespace

SntpFailureText sntpFailureText(const QueryOutcome &outcome, const QString &server)
{
    switch (outcome.failure) {
    case QueryFailure::NameNotFound:
        return noConnection(QStringLiteral("Der Servername \"%1\" wurde nicht gefunden.").arg(server));
    case QueryFailure::NameLookupFailed:
        return inOneLine(QStringLiteral("Der Servername \"%1\" kann zurzeit nicht aufgelöst werden: Kein DNS-Server "
                                        "antwortet.\rBitte prüfen Sie die Netzwerkverbindung und versuchen Sie es "
                                        "erneut.")
                             .arg(server));
    case QueryFailure::NoNetwork: return inOneLine(noNetworkMessage(server));
    // The verdict inside replyCheck picks the sentence; a Usable verdict would leave both texts
    // empty.
    case QueryFailure::ReplyUnusable: return inOneLine(unusableReply(outcome.replyCheck, server));
    case QueryFailure::BadReply:
        return noConnection(QStringLiteral("Keine gültige Antwort vom Server %1.").arg(server));
    // Any failure without a case of its own is reported as no answer from the server.
    default: break;
    }
    return noConnection(QStringLiteral("Keine Antwort vom Server %1.").arg(server));
}
