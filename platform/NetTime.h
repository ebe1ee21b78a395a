#pragma once
// The clock of a computer on the Windows network, read with Samba's
// `net time system --server=NAME`.
#include "platform/Clock.h"
#include <QByteArray>
#include <QString>
#include <optional>

// An unanswering computer keeps net waiting about 20 s; this bounds our wait.
inline constexpr int kNetTimeoutMs = 30000;

struct ComputerTime {
    bool ok = false;
    ClockTarget target; // when ok
    QString error;      // otherwise: why, as the message to show ("\r" starts a new line)
    bool networkMissing = false; // net found no network at all (worth asking again once it is up)
};

// net's output says this computer has no network (no interface up, no route), as
// opposed to the computer not answering.
bool netReportsNoNetwork(const QByteArray &output);

// Runs net (TZ=UTC, so that its local time is UTC) and reads the computer's time.
ComputerTime readComputerTime(const QString &name);

// net's answer "MMDDhhmmYYYY.SS" (whole seconds, UTC) as Unix milliseconds; nothing
// when the text is not exactly that, or no valid date and time.
std::optional<int64_t> parseNetTime(const QByteArray &output);
