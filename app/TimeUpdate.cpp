#include "app/TimeUpdate.h"

#include "platform/Clock.h"
#include "platform/DateTime.h"
#include "platform/NetTime.h"
#include "platform/Wait.h"
#include "app/ClockMessages.h"
#include "app/NetTimeMessages.h"
#include "app/NtsMessages.h"
#include "app/ReplyMessages.h"
#include "app/SntpMessages.h"
#include "app/UpdateMessages.h"
#include "sntp/LoadNts.h"
#include "sntp/SNTPsend.h"
#include "sntp/ServerEntry.h"

#include <QDateTime>
#include <ctime>
#include <netdb.h>

const char *const kDefaultServer = "pool.ntp.org";

TimeSource selectedSource(bool sn, bool ln)
{
    if (ln)
        return TimeSource::Computer;
    return sn ? TimeSource::Server : TimeSource::None;
}

namespace {
// The wait for a plain server's answer, over all its addresses.
constexpr int kServerTimeoutMs = 7000;

// A server's answer, or why there is none, in the words of the update's messages.
struct ServerAnswer {
    bool ok = false;
    ClockTarget target;      // when ok
    QString message;         // otherwise: for the window
    QString reason;          // and in one line
    bool networkMissing = false;
};

ServerAnswer failed(const QString &message, const QString &reason = {})
{
    ServerAnswer a;
    a.message = message;
    a.reason = reason.isEmpty() ? oneLine(message) : reason;
    return a;
}

// The local clock's reading at a moment of the system clock (CLOCK_REALTIME) in the
// past, such as a datagram's arrival: read now, less what has passed since. Both are
// the same clock unless a test steers the local one.
int64_t localClockAt(int64_t systemUs)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return localClockUs() - (static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000 - systemUs);
}

// The server an entry names, asked with the entry's protocol: an "nts://" entry with
// NTS only, never with plain SNTP, which an attacker could force. Blocks: run it off
// the event loop.
ServerAnswer askServer(const QString &server)
{
    const ServerEntry entry = parseServerEntry(server);
    // No server is asked at a port that cannot be, with either protocol.
    if (entry.badPort)
        return failed(invalidPortMessage(server));
    const QueryOutcome outcome = entry.nts ? queryNts(NtsClient(), entry) : querySntp(entry, kServerTimeoutMs);
    if (!outcome.ok) {
        ServerAnswer a;
        if (entry.nts) {
            a = failed(ntsFailureMessage(outcome, server, entry.serviceOrDefault()));
        } else {
            const SntpFailureText text = sntpFailureText(outcome, server);
            a = failed(text.message, text.reason);
        }
        // No way to the server, or a resolver that cannot answer yet, is what a network
        // still coming up looks like; any other failure of the look-up is not.
        a.networkMissing = outcome.failure == QueryFailure::NoNetwork
                           || (outcome.failure == QueryFailure::NameLookupFailed && outcome.lookupError == EAI_AGAIN);
        return a;
    }
    ServerAnswer a;
    a.ok = true;
    // The server's time belongs to the moment its answer arrived, not to when it was read.
    a.target.offsetUs = dateTimeToUnixMs(outcome.replyTime) * 1000 - localClockAt(outcome.arrivalUs);
    return a;
}

UpdateResult fromServer(const QString &server, bool interactive)
{
    // Name look-up and the wait for the reply happen off the event loop, so the windows keep painting.
    const ServerAnswer answer = runInBackground([server] { return askServer(server); });
    UpdateResult result;
    if (!answer.ok) {
        result.kind = MsgKind::Error;
        result.message = answer.message;
        result.reason = answer.reason;
        result.networkMissing = answer.networkMissing;
        return result;
    }
    const ClockOutcome clock = setClock(answer.target, interactive);
    if (!clock.set) {
        result.kind = MsgKind::Error;
        result.message = clockFailureMessage(clock);
        result.reason = oneLine(result.message);
        return result;
    }
    result.clockSet = true;
    result.message = updatedMessage(server, dateTimeText(QDateTime::currentDateTime()));
    return result;
}

UpdateResult fromComputer(const QString &name, bool interactive)
{
    UpdateResult result;
    result.kind = MsgKind::Error;
    const ComputerTime time = readComputerTime(name);
    if (!time.ok) {
        result.message = computerTimeMessage(time, name);
        result.reason = oneLine(result.message);
        result.networkMissing = time.failure == NetTimeFailure::NoNetwork;
        return result;
    }
    const ClockOutcome clock = setClock(time.target, interactive);
    if (!clock.set) {
        result.message = clockFailureMessage(clock);
        result.reason = oneLine(result.message);
        return result;
    }
    // A network-PC update that worked says nothing.
    result.clockSet = true;
    return result;
}
} // namespace

UpdateResult updateClock(TimeSource source, const QString &address, bool interactive)
{
    switch (source) {
    case TimeSource::Server: return fromServer(address, interactive);
    case TimeSource::Computer: return fromComputer(address, interactive);
    case TimeSource::None: break;
    }
    UpdateResult result;
    result.reason = noSourceSelected();
    return result;
}
