#!/bin/sh
# The private system bus of a test: dbus-daemon and the service manager's
# stand-in, run by ClockService as the first process of their own pid and mount
# namespace, with a private /run. dbus-daemon starts systemd-timedated on demand.
# Usage: clock-service.sh DIR UNIT   (DIR holds system.conf, the state file and the socket)
set -eu
dir=$1 unit=$2
address=unix:path=$dir/system_bus_socket

# The time synchronisation unit timedated asks the service manager about.
mkdir -p /run/systemd/ntp-units.d
printf '%s\n' "$unit" > /run/systemd/ntp-units.d/00-test.list

dbus-daemon --config-file="$dir/system.conf" --nofork --nopidfile --nosyslog --address="$address" &
tries=0
until [ -S "$dir/system_bus_socket" ]; do
    tries=$((tries + 1))
    if [ "$tries" -gt 200 ]; then
        echo "clock-service: dbus-daemon made no socket" >&2
        exit 1
    fi
    sleep 0.05
done
# The distribution's python3: the one first on PATH may lack python3-dbus.
/usr/bin/python3 "$(dirname "$0")/systemd1-standin.py" "$address" "$unit" "$dir/ntp-unit-state" &
# As the namespace's first process this shell also reaps timedated once dbus-daemon lets go of it.
wait
