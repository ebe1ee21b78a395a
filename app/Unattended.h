#pragma once
// The unattended update of "/a", with windows or without.
#include "app/TimeUpdate.h"

#include <functional>

class IniData;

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
