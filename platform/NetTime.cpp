#include "platform/NetTime.h"
#include "platform/Process.h"
#include "sntp/NtpCheck.h"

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
// What net said: its output without blank lines, at most a few lines.
QStringList netOutput(const ProcessResult &r)
{
    QStringList lines;
    for (const QByteArray &part : {r.standardError, r.standardOutput}) {
        for (const QString &line : QString::fromLocal8Bit(part).split(QLatin1Char('\n'))) {
            if (!line.trimmed().isEmpty() && lines.size() < 3)
                lines << line.trimmed();
        }
    }
    return lines;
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
        result.failure = NetTimeFailure::NotStarted;
        return result;
    }
    if (r.timedOut) {
        result.failure = NetTimeFailure::TimedOut;
        return result;
    }
    if (r.exitCode != 0) {
        result.failure = netReportsNoNetwork(r.standardError + r.standardOutput) ? NetTimeFailure::NoNetwork
                                                                                : NetTimeFailure::Failed;
        result.exitCode = r.exitCode;
        result.netSaid = netOutput(r);
        return result;
    }
    const std::optional<int64_t> unixMs = parseNetTime(r.standardOutput);
    if (!unixMs) {
        result.failure = NetTimeFailure::Unreadable;
        result.netSaid = netOutput(r);
        return result;
    }
    // The same floor as for a time server's answer: the computer's clock is wrong.
    if (*unixMs < buildTimeUnixSeconds() * 1000) {
        result.failure = NetTimeFailure::BeforeBuild;
        result.unixMs = *unixMs;
        return result;
    }
    result.ok = true;
    // The offset as it stood when net answered, however long the wait went on after.
    result.target = clockTargetFromUnixMs(*unixMs, r.endedAtUs);
    return result;
}
