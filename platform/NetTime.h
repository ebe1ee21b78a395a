#pragma once
// The clock of a computer on the Windows network, read with Samba's
// `net time system --server=NAME`.
#include "platform/Clock.h"
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

// An unanswering computer keeps net waiting about 20 s; this bounds our wait.
inline constexpr int kNetTimeoutMs = 30000;

// Why the computer's time was not read; app/NetTimeMessages.h has the words.
enum class NetTimeFailure {
    None,
    NotStarted, // net could not be started (not installed)
    TimedOut,   // net did not end within kNetTimeoutMs
    NoNetwork,  // net found no network at all (worth asking again once it is up)
    Failed,     // net ended with an error (exitCode)
    Unreadable, // net ended well, but printed no time
    BeforeBuild, // net printed a time before this program was built (unixMs), which cannot be right
};

struct ComputerTime {
    bool ok = false;
    ClockTarget target; // when ok
    NetTimeFailure failure = NetTimeFailure::None;
    int exitCode = 0;   // Failed: net's exit status
    QStringList netSaid; // otherwise: what net printed, its first few lines that are not blank
    int64_t unixMs = 0;  // BeforeBuild: the time net printed, milliseconds since 1970 (UTC)
};

// net's output says this computer has no network (no interface up, no route), as
// opposed to the computer not answering.
bool netReportsNoNetwork(const QByteArray &output);

// Runs net (TZ=UTC, so that its local time is UTC) and reads the computer's time.
ComputerTime readComputerTime(const QString &name);

// net's answer "MMDDhhmmYYYY.SS" (whole seconds, UTC) as Unix milliseconds; nothing
// when the text is not exactly that, or no valid date and time.
std::optional<int64_t> parseNetTime(const QByteArray &output);
