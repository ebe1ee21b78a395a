#pragma once
#include <QDBusConnection>

// The desktop session's bus, or a connection that is not connected when the
// session has none. Never starts a bus of its own (libdbus would "autolaunch"
// one through X11 when no address is known).
QDBusConnection sessionBus();
