/*
 * Puts into words why a server's reply gave no usable time, or why no server was asked. Nothing
 * here keeps state: each function builds its German text from its arguments alone. A refused reply
 * enters at unusableReply, which picks a sentence by verdict and fills in two kinds of detail, the
 * quoted kiss code and the reason for a time before the build. "\r" separates the lines of a
 * message.
 */
#include "app/ReplyMessages.h"

#include <QDateTime>
#include <QTimeZone>

QString unusableReply(const NtpCheck &check, const QString &server)
{
    // The size is passed along, so the code needs no terminating zero. Latin-1 turns every byte
    // into exactly one character, and quotedServerText then replaces the unprintable ones.
    const QString code = quotedServerText(QString::fromLatin1(check.kissCode.data(),
                                                              static_cast<qsizetype>(check.kissCode.size())));
    switch (check.verdict) {
    case NtpVerdict::Usable: return {};
    case NtpVerdict::KissRate:
        return QStringLiteral("Der Server %1 hat keine Zeit gesendet: Dieser Computer fragt zu oft "
                              "(Kiss-o'-Death \"RATE\").\rBitte warten Sie einige Minuten, bevor Sie es "
                              "erneut versuchen.")
            .arg(server);
    case NtpVerdict::KissDenied:
        // Both values go into one arg call: with two chained calls, a "%2" inside the server entry
        // would be replaced by the code.
        return QStringLiteral("Der Server %1 hat die Zeitabfrage verweigert (Kiss-o'-Death %2).\r"
                              "Bitte wählen Sie einen anderen Server.")
            .arg(server, code);
    case NtpVerdict::KissNotSynchronised:
        return QStringLiteral("Der Server %1 ist noch nicht synchronisiert und hat keine Zeit gesendet "
                              "(Kiss-o'-Death %2).\rBitte versuchen Sie es in einigen Minuten erneut oder "
                              "wählen Sie einen anderen Server.")
            .arg(server, code);
    case NtpVerdict::KissOther:
        return QStringLiteral("Der Server %1 hat keine Zeit gesendet (Kiss-o'-Death %2).\r"
                              "Bitte versuchen Sie es später erneut oder wählen Sie einen anderen Server.")
            .arg(server, code);
    case NtpVerdict::Unsynchronised:
        return QStringLiteral("Der Server %1 ist selbst nicht synchronisiert; seine Uhrzeit ist nicht verlässlich.\r"
                              "Bitte wählen Sie einen anderen Server.")
            .arg(server);
    case NtpVerdict::ZeroTime:
        return QStringLiteral("Der Server %1 hat keine gültige Zeit gesendet (Sendezeit 0, der 1. Januar 1900).\r"
                              "Bitte wählen Sie einen anderen Server.")
            .arg(server);
    case NtpVerdict::BeforeBuild:
        // The reason is a clause without a full stop, so this sentence supplies it.
        return QStringLiteral("Der Server %1 hat eine Zeit gesendet, die nicht stimmen kann: %2.\r"
                              "Bitte wählen Sie einen anderen Server.")
            .arg(server, beforeBuildReason(check.unixMs));
    }
    // A verdict that matches no case ends here with the same empty text as Usable.
    return {};
}

QString noNetworkMessage(const QString &server)
{
    return QStringLiteral("Keine Netzwerkverbindung: Der Server %1 ist nicht erreichbar.\r"
                          "Bitte stellen Sie eine Verbindung zum Netzwerk her und versuchen Sie es erneut.")
        .arg(server);
}

QString invalidPortMessage(const QString &server)
{
    return QStringLiteral("Der Port in der Adresse %1 ist ungültig: Ein Port ist eine Zahl von 1 bis 65535.\r"
                          "Bitte korrigieren Sie die Adresse.")
        .arg(server);
}

QString beforeBuildReason(int64_t unixMs)
{
    // Both moments are shown in UTC, so the computer's own time zone cannot shift the day. The
    // first value counts milliseconds and the second seconds: a unixMs of 0 reads "01.01.1970
    // 00:00:00 UTC".
    const QTimeZone utc = QTimeZone::utc();
    return QStringLiteral("%1 UTC liegt vor dem Tag, an dem dieses Programm erstellt wurde (%2)")
        .arg(QDateTime::fromMSecsSinceEpoch(unixMs, utc).toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")),
             QDateTime::fromSecsSinceEpoch(buildTimeUnixSeconds(), utc).toString(QStringLiteral("dd.MM.yyyy")));
}

QString quotedServerText(const QString &text)
{
    QString shown = QStringLiteral("\"");
    // Each character read adds exactly one to the output, so the result has at most 64 characters
    // plus two quotes and three dots, 69 in all.
    for (qsizetype i = 0; i < text.size() && i < kShownServerTextMax; ++i) {
        const char16_t c = text.at(i).unicode();
        // A line break from the server becomes "?" and cannot split the message; a"b is shown as
        // "a?b".
        shown += c >= 0x20 && c < 0x7F && c != '"' ? QChar(c) : QChar(u'?');
    }
    // Exactly 64 characters get no dots; with 65 the last one is dropped and the dots stand before
    // the closing quote.
    if (text.size() > kShownServerTextMax)
        shown += QStringLiteral("...");
    return shown + QLatin1Char('"');
}
