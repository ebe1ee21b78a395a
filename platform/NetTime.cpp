#include "platform/NetTime.h"
#include "platform/Process.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>

std::optional<int64_t> parseNetTime(const QByteArray &output)
{
    static const QRegularExpression format(QStringLiteral("^(\\d\\d)(\\d\\d)(\\d\\d)(\\d\\d)(\\d{4})\\.(\\d\\d)$"));
    const QRegularExpressionMatch m = format.match(QString::fromLatin1(output.trimmed()));
    if (!m.hasMatch())
        return std::nullopt;
    const auto field = [&m](int i) { return m.captured(i).toInt(); };
    const QDate date(field(5), field(1), field(2));
    const QTime time(field(3), field(4), field(6));
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time, QTimeZone::utc()).toMSecsSinceEpoch();
}

bool netReportsNoNetwork(const QByteArray &output)
{
    return output.contains("NT_STATUS_NETWORK_UNREACHABLE") || output.contains("Could not determine network interfaces");
}

namespace {
// What net said, for a message: its output without blank lines, at most a few lines.
QString netOutput(const ProcessResult &r)
{
    QStringList lines;
    for (const QByteArray &part : {r.standardError, r.standardOutput}) {
        for (const QString &line : QString::fromLocal8Bit(part).split(QLatin1Char('\n'))) {
            if (!line.trimmed().isEmpty() && lines.size() < 3)
                lines << line.trimmed();
        }
    }
    return lines.join(QLatin1Char('\r'));
}
} // namespace

ComputerTime readComputerTime(const QString &name)
{
    // The name travels inside this one argument, so it can never be read as an option.
    const ProcessResult r =
        runProcess(QStringLiteral("net"), {QStringLiteral("time"), QStringLiteral("system"), QStringLiteral("--server=") + name},
                   {QStringLiteral("TZ=UTC")}, kNetTimeoutMs);
    ComputerTime result;
    if (!r.started) {
        result.error = QStringLiteral("Der Befehl \"net\" konnte nicht gestartet werden.\r"
                                      "Installieren Sie das Paket samba-common-bin.");
        return result;
    }
    if (r.timedOut) {
        result.error = QStringLiteral("Der Netzwerk-PC %1 hat nicht innerhalb von %2 Sekunden geantwortet.")
                           .arg(name, QString::number(kNetTimeoutMs / 1000));
        return result;
    }
    const QString said = netOutput(r);
    if (r.exitCode != 0 && netReportsNoNetwork(r.standardError + r.standardOutput)) {
        result.networkMissing = true;
        result.error = QStringLiteral("Keine Netzwerkverbindung: Der Netzwerk-PC %1 ist nicht erreichbar.\r"
                                      "Bitte stellen Sie eine Verbindung zum Netzwerk her und versuchen Sie es erneut.\r%2")
                           .arg(name, said);
        return result;
    }
    if (r.exitCode != 0) {
        result.error = said.isEmpty()
                           ? QStringLiteral("Die Zeit des Netzwerk-PCs %1 konnte nicht gelesen werden "
                                            "(\"net\" endete mit dem Status %2).")
                                 .arg(name, QString::number(r.exitCode))
                           : QStringLiteral("Die Zeit des Netzwerk-PCs %1 konnte nicht gelesen werden:\r%2")
                                 .arg(name, said);
        return result;
    }
    const std::optional<int64_t> unixMs = parseNetTime(r.standardOutput);
    if (!unixMs) {
        result.error = QStringLiteral("Der Befehl \"net\" lieferte für den Netzwerk-PC %1 keine lesbare Zeit:\r%2")
                           .arg(name, said.isEmpty() ? QStringLiteral("(keine Ausgabe)") : said);
        return result;
    }
    result.ok = true;
    // The offset as it stood when net answered, however long the wait went on after.
    result.target = clockTargetFromUnixMs(*unixMs, r.endedAtUs);
    return result;
}
