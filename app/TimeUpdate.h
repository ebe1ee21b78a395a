#pragma once
// The time update itself, for the window's button and for the unattended run
// alike: ask the source, set the clock, say what happened. The words are the
// *Messages units'; what only the unattended run does is in app/Unattended.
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
