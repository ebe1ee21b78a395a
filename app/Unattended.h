#pragma once
// The unattended update of "/a", with windows or without.
#include "app/TimeUpdate.h"

#include <functional>

class IniData;

// What an unattended run asks, from the stored settings alone: the stored source and
// the first entry of its list (the default server for an empty server list).
struct UnattendedRequest {
    TimeSource source = TimeSource::None;
    QString address;
};
UnattendedRequest unattendedRequest(const IniData &ini);

// How long an unattended update waits for the network (log-on before the Wi-Fi is up).
inline constexpr int kNetworkWaitMs = 60000;
// The update of an unattended run: while the network is missing, asks again about
// every second (sooner when NetworkManager reports a change), for kNetworkWaitMs at
// most. The event loop keeps turning meanwhile; user input waits.
UpdateResult updateClockOnceNetworkIsUp(TimeSource source, const QString &address, bool interactive);

// An unattended update that set nothing is never silent: one line "quorvel: why" on
// standard error, and where a display exists also a desktop notification (an error
// box when no notification service answers).
void reportUnattendedFailure(const QString &reason);

// What every unattended run does: the stored source and the first entry of its list,
// waited for while the network is missing; a failure is reported, never silent (an
// unusable stored address too). update runs the update itself (the main window shows
// meanwhile that it is busy). True when the clock was set.
using UnattendedUpdate = std::function<UpdateResult(TimeSource source, const QString &address)>;
bool runUnattended(const IniData &ini, const UnattendedUpdate &update);

// The unattended update without a display (cron, a systemd timer, a display that
// cannot be opened): no windows at all, every message one line on standard error.
// Needs only a QCoreApplication. Returns the exit status: 0 when the clock was set.
int runUnattendedHeadless();
