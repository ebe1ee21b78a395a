#pragma once
// The time update itself, for the window's button and for the unattended run
// alike: ask the source, set the clock, say what happened.
#include "app/UpdateMessages.h"
#include "platform/Message.h"

#include <QString>

// The default server when the server list is empty.
extern const char *const kDefaultServer;

enum class TimeSource { None, Server, Computer };

// The source the two stored (or shown) radio buttons select: the network PC
// wins when both are set, as the buttons exclude each other.
TimeSource selectedSource(bool sn, bool ln);

struct UpdateResult {
    bool clockSet = false;
    // The message for the window (empty: none). A server update reports success and
    // failure; a network-PC update reports only failures.
    MsgKind kind = MsgKind::Information;
    QString message;
    // Why the clock was not set, in one line (empty when it was).
    QString reason;
    // Not set because the network is not there (yet): no network, or no resolver answering.
    bool networkMissing = false;
};

// interactive: the clock service may ask for a password (a display exists).
UpdateResult updateClock(TimeSource source, const QString &address, bool interactive);

// How long an unattended update waits for the network (log-on before the Wi-Fi is up).
inline constexpr int kNetworkWaitMs = 60000;
// The update of an unattended run: while the network is missing, asks again about
// every second (sooner when NetworkManager reports a change), for kNetworkWaitMs at
// most. The event loop keeps turning meanwhile; user input waits.
UpdateResult updateClockOnceNetworkIsUp(TimeSource source, const QString &address, bool interactive);

// What an unattended run asks, from the stored settings alone: the stored source and
// the first entry of its list (the default server for an empty server list).
struct UnattendedRequest {
    TimeSource source = TimeSource::None;
    QString address;
};
class IniData;
UnattendedRequest unattendedRequest(const IniData &ini);

// The error of an unattended start whose stored address for the source is empty
// (empty text: the address is usable).
QString storedAddressError(TimeSource source, const QString &address);

// An unattended update that set nothing is never silent: one line "quorvel: why" on
// standard error, and where a display exists also a desktop notification (an error
// box when no notification service answers).
void reportUnattendedFailure(const QString &reason);
