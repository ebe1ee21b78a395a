#!/bin/sh
# Runs a command in fresh user, network and mount namespaces with only loopback up.
# Inside, the kernel refuses to set the clock, and nothing can reach another host.
# /run is an empty tmpfs there: no test reaches the machine's system bus (its clock
# service would set the real clock for root), and what tools keep under /run
# (Samba's name cache, mount's table) stays with the test. The buses are named
# to nowhere as well, so nothing notifies a real desktop either; tests that need
# a bus start their own and name it to the program they run.
exec unshare --user --map-root-user --net --mount -- sh -c '
    ip link set lo up || exit 97
    mount -t tmpfs -o mode=0755 tmpfs /run || exit 97
    export DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/quorvel-test/system_bus_socket
    export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/quorvel-test/session_bus_socket
    exec "$@"' sandbox "$@"
