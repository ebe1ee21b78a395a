#!/bin/sh
# Runs a command in fresh user, network and mount namespaces with only loopback up.
# Inside, the kernel refuses to set the clock, and nothing can reach another host.
# The machine's own D-Bus buses are out of reach too: a test must never ask the
# real clock service (as root it could set the clock) or notify a real desktop.
# Tests that need a bus start their own and name it to the program they run.
exec unshare --user --map-root-user --net --mount -- sh -c '
    ip link set lo up || exit 97
    if [ -d /run/dbus ]; then mount -t tmpfs -o mode=755 tmpfs /run/dbus || exit 97; fi
    export DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/quorvel-test/system_bus_socket
    export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/quorvel-test/session_bus_socket
    exec "$@"' sandbox "$@"
