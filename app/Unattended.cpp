/*
 * Runs the update without anyone at the controls, from stored settings to reported result.
 * runUnattended derives the source and address, stops at an empty address, and otherwise hands
 * both to the update callback, whose failure it reports. The callback decides how to ask; the
 * headless run passes the retry loop, which repeats updateClock while the network is missing.
 */
#include "app/Unattended.h"

#include "app/UpdateMessages.h"
#include "platform/Errors.h"
#include "platform/Message.h"
#include "platform/NetworkWatch.h"
#include "platform/Notify.h"
#include "settings/IniFile.h"
#include "settings/Lists.h"

#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <memory>

UpdateResult updateClockOnceNetworkIsUp(TimeSource source, const QString &address, bool interactive)
{
    QElapsedTimer waited;
    waited.start();
    std::unique_ptr<NetworkWatch> watch;
    for (;;) {
        UpdateResult result = updateClock(source, address, interactive);
        // Only a missing network is worth another try; success and every other failure end the
        // loop at once.
        if (result.clockSet || !result.networkMissing)
            return result;
        // The time limit is checked after a try, not during one. With 59800 ms gone, 200 are left:
        // a wait of at most that is requested, then one more try follows.
        const qint64 left = kNetworkWaitMs - waited.elapsed();
        if (left <= 0) {
            const QString waitedText = networkWaited(kNetworkWaitMs / 1000);
            // The window text gets a new line, while the reason must stay in one line and gets a
            // blank.
            result.message += QLatin1Char('\r') + waitedText;
            result.reason += QLatin1Char(' ') + waitedText;
            return result;
        }
        // Created after the first failed try and kept for later rounds, so a run that succeeds at
        // once needs no watch.
        if (!watch)
            watch = std::make_unique<NetworkWatch>();
        watch->wait(static_cast<int>(std::min<qint64>(left, 1000)));
    }
}

UnattendedRequest unattendedRequest(const IniData &ini)
{
    const SourceChoice choice = readSourceChoice(ini);
    const StoredLists lists = readLists(ini);
    UnattendedRequest request;
    request.source = selectedSource(choice.sn, choice.ln);
    // An empty server list falls back to the default. For computers, value(0) yields an empty
    // string when the list is empty, which storedAddressError then catches.
    if (request.source == TimeSource::Server)
        request.address = lists.servers.isEmpty() ? QString::fromLatin1(kDefaultServer) : lists.servers.first();
    else if (request.source == TimeSource::Computer)
        request.address = lists.computers.value(0);
    return request;
}

namespace {
// The error of an unattended start whose stored address for the source is empty
// (empty text: the address is usable).
QString storedAddressError(TimeSource source, const QString &address)
{
    if (!address.isEmpty())
        return {};
    if (source == TimeSource::Server)
        return noStoredServer();
    if (source == TimeSource::Computer)
        return noStoredComputer();
    // No source chosen is no address error: the update still runs, and updateClock supplies the
    // reason.
    return {};
}
} // namespace

void reportUnattendedFailure(const QString &reason)
{
    const QByteArray line = (QStringLiteral("quorvel: ") + oneLine(reason) + QLatin1Char('\n')).toLocal8Bit();
    std::fputs(line.constData(), stderr);
    std::fflush(stderr);
    // The order matters: with messages going to standard error neither a notification nor a box is
    // tried, and the box comes only after notifyDesktop returns false.
    if (!messagesToStderr() && !notifyDesktop(oneLine(reason)))
        showMessage(MsgKind::Error, reason);
}

bool runUnattended(const IniData &ini, const UnattendedUpdate &update)
{
    const UnattendedRequest request = unattendedRequest(ini);
    const QString error = storedAddressError(request.source, request.address);
    if (!error.isEmpty()) {
        showMessage(MsgKind::Error, error);
        return false;
    }
    const UpdateResult result = update(request.source, request.address);
    if (!result.clockSet)
        reportUnattendedFailure(result.reason);
    return result.clockSet;
}

int runUnattendedHeadless()
{
    // Set before the run, because reportUnattendedFailure reads this switch to stay without
    // windows.
    setMessagesToStderr(true);
    // One snapshot serves both the update and the write at the end, so the choice written back is
    // the one that was used.
    const IniData ini = SettingsFile().snapshot();
    // At log-on (or boot) the network may still be coming up.
    const bool done = runUnattended(ini, [](TimeSource source, const QString &address) {
        return updateClockOnceNetworkIsUp(source, address, false);
    });
    // As the main window's close does: the source choice is written back.
    guarded([&] {
        SettingsFile settings;
        writeSourceChoice(settings, readSourceChoice(ini));
    });
    // The status follows the update alone, not the writing of the settings.
    return done ? 0 : 1;
}
