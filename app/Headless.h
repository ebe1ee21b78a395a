#pragma once
// The unattended update without a display (cron, a systemd timer, a display that
// cannot be opened): no windows at all, every message one line on standard error.
// Needs only a QCoreApplication. Returns the exit status: 0 when the clock was set.
int runUnattendedHeadless();
