# Sourced by shell tests and tools: starts chronyd as an NTP server on 127.0.0.1:123,
# serving its own clock. Only for a private network namespace (unshare -rn).
#   start_loopback_chronyd DIR [LINES]   config, pid and log in DIR, LINES added to the
#                                config (NTS, for one); sets chronyd_pid; returns 1 (with
#                                chronyd's log on stderr) when it does not come up
quorvel_unpacked=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/.cache/unpacked

start_loopback_chronyd() {
    local dir=$1 extra=${2:-} chronyd
    # The copy unpacked by tools/unpack-daemons.sh first: chrony is never installed here.
    chronyd=$quorvel_unpacked/usr/sbin/chronyd
    [ -x "$chronyd" ] || chronyd=$(command -v chronyd || echo /usr/sbin/chronyd)
    if [ ! -x "$chronyd" ]; then
        echo "chronyd not found: run tools/unpack-daemons.sh" >&2
        return 1
    fi
    cat > "$dir/chrony.conf" <<CONF
local stratum 8
allow 127.0.0.0/8
bindaddress 127.0.0.1
port 123
cmdport 0
bindcmdaddress /
pidfile $dir/chronyd.pid
driftfile $dir/chronyd.drift
$extra
CONF
    # -x: chronyd never adjusts the clock itself; -d: it stays our child.
    "$chronyd" -x -d -u root -f "$dir/chrony.conf" > "$dir/chronyd.log" 2>&1 &
    chronyd_pid=$!
    for _ in $(seq 100); do
        [ -s "$dir/chronyd.pid" ] && ss -Hlun 'sport = :123' | grep -q '127.0.0.1:123' && return 0
        kill -0 "$chronyd_pid" 2>/dev/null || break
        sleep 0.1
    done
    echo "chronyd does not listen on 127.0.0.1:123:" >&2
    cat "$dir/chronyd.log" >&2
    return 1
}

# Ends the chronyd that start_loopback_chronyd started, if any, and reaps it.
stop_loopback_chronyd() {
    [ -n "${chronyd_pid:-}" ] && kill "$chronyd_pid" 2>/dev/null && wait "$chronyd_pid" 2>/dev/null
    chronyd_pid=
}
