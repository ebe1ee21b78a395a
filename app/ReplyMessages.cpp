#include "app/ReplyMessages.h"

QString unusableReply(const NtpCheck &check, const QString &server)
{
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
    }
    return {};
}

QString noNetworkMessage(const QString &server)
{
    return QStringLiteral("Keine Netzwerkverbindung: Der Server %1 ist nicht erreichbar.\r"
                          "Bitte stellen Sie eine Verbindung zum Netzwerk her und versuchen Sie es erneut.")
        .arg(server);
}

QString quotedServerText(const QString &text)
{
    QString shown = QStringLiteral("\"");
    for (qsizetype i = 0; i < text.size() && i < kShownServerTextMax; ++i) {
        const char16_t c = text.at(i).unicode();
        shown += c >= 0x20 && c < 0x7F && c != '"' ? QChar(c) : QChar(u'?');
    }
    if (text.size() > kShownServerTextMax)
        shown += QStringLiteral("...");
    return shown + QLatin1Char('"');
}
