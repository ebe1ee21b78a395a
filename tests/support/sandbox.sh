#!/bin/sh
# Runs a command in fresh user, network and mount namespaces with only loopback up.
# Inside, the kernel refuses to set the clock, and nothing can reach another host.
exec unshare --user --map-root-user --net --mount -- sh -c '
    ip link set lo up || exit 97
    exec "$@"' sandbox "$@"
