#pragma once
// What the user is told when a server's reply holds no time that may be used, or
// when the server cannot be reached or asked at all, for plain SNTP and NTS alike; and
// how every message shows what a server chose to send.
#include "sntp/NtpCheck.h"

#include <QString>
#include <cstdint>

// The message naming server for a refused reply; empty when the time is usable.
QString unusableReply(const NtpCheck &check, const QString &server);

// No address of server could be reached (no network yet, no route).
QString noNetworkMessage(const QString &server);

// The entry server names a port that cannot be: nothing was asked.
QString invalidPortMessage(const QString &server);

// Why a time before this program was built cannot be right, naming that time (UTC) and
// the build's date, for every source that gives one.
QString beforeBuildReason(int64_t unixMs);

// The most of a server's text that a message shows.
inline constexpr int kShownServerTextMax = 64;
// Text a server chose (a name it refers to, a Kiss-o'-Death code) as every message
// shows it: in double quotes, printable ASCII only (anything else, and a double quote,
// as "?"), cut after kShownServerTextMax characters ("..." marks the cut). A message
// puts it in with its other parts in one step, so that it is never read for placeholders.
QString quotedServerText(const QString &text);
