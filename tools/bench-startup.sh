#!/bin/bash
# Start-up benchmark: runs "quorvel /a /s" against chronyd on loopback, inside its
# own user and network namespace with the clock call recorded, and prints the
# median wall time and the peak memory (RSS) of the whole process.
#
# Usage: tools/bench-startup.sh [BUILD_DIR] [RUNS]
#   BUILD_DIR  holds quorvel and tests/e2e/libquorvel_clock_recorder.so
#              (ninja -C BUILD_DIR quorvel quorvel_clock_recorder); default: build
#   RUNS       timed runs after one warm-up run; default 20
# Needs: chrony, iproute2, util-linux (unshare), time (/usr/bin/time).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/tests/support/chronyd.sh"
build=$(cd "${1:-$top/build}" && pwd)
runs=${2:-20}

program=$build/quorvel
recorder=$build/tests/e2e/libquorvel_clock_recorder.so
for f in "$program" "$recorder" /usr/bin/time; do
    [ -e "$f" ] || { echo "bench-startup: $f is missing" >&2; exit 2; }
done

# Never near the real clock or network: re-run in a user namespace with only loopback.
if [ "${QUORVEL_BENCH_INSIDE:-}" != 1 ]; then
    QUORVEL_BENCH_INSIDE=1 exec unshare --user --map-root-user --net -- "$0" "$build" "$runs"
fi
ip link set lo up

work=$(mktemp -d)
cleanup() {
    stop_loopback_chronyd
    rm -rf "$work"
}
trap cleanup EXIT

start_loopback_chronyd "$work" || exit 1

mkdir -p "$work/config" "$work/home" "$work/run"
chmod 700 "$work/run"
printf '[snlist]\nnr=1\nnr1=127.0.0.1\n' > "$work/config/quorvel.ini"

one_run() {
    rm -f "$work/clock"
    local t0 t1 status=0
    t0=$(date +%s%N)
    env -i PATH=/usr/bin:/bin HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run" \
        LC_ALL=C.UTF-8 LD_PRELOAD="$recorder" QUORVEL_CLOCK_RECORD="$work/clock" \
        /usr/bin/time -f '%M %U %S' -o "$work/rss" "$program" /a /s 2> "$work/stderr" || status=$?
    t1=$(date +%s%N)
    if [ "$status" -ne 0 ] || [ ! -s "$work/clock" ]; then
        echo "bench-startup: run failed (exit $status, clock recorded: $([ -s "$work/clock" ] && echo yes || echo no))" >&2
        cat "$work/stderr" >&2
        exit 1
    fi
    # wall µs, peak RSS KiB, CPU (user + system) ms
    tail -n 1 "$work/rss" | awk -v w=$(( (t1 - t0) / 1000 )) '{ printf "%d %d %d\n", w, $1, ($2 + $3) * 1000 }'

}

one_run > /dev/null # warm-up: page cache, font cache
for _ in $(seq "$runs"); do
    one_run
done > "$work/results"

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
wall_us=$(cut -d' ' -f1 "$work/results" | median)
rss_kb=$(cut -d' ' -f2 "$work/results" | median)
max_rss_kb=$(cut -d' ' -f2 "$work/results" | sort -n | tail -n 1)
min_us=$(cut -d' ' -f1 "$work/results" | sort -n | head -n 1)
max_us=$(cut -d' ' -f1 "$work/results" | sort -n | tail -n 1)
cpu_ms=$(cut -d' ' -f3 "$work/results" | median)
# Wall time depends on what else runs: say how busy the machine was.
load=$(cut -d' ' -f1 /proc/loadavg)
awk -v n="$runs" -v w="$wall_us" -v lo="$min_us" -v hi="$max_us" -v r="$rss_kb" -v rm="$max_rss_kb" \
    -v c="$cpu_ms" -v load="$load" -v cores="$(nproc)" 'BEGIN {
    printf "quorvel /a /s, %d runs: median wall time %.1f ms (min %.1f, max %.1f)\n", n, w / 1000, lo / 1000, hi / 1000
    printf "median CPU time (user + system): %d ms (10 ms resolution); load average %s on %d cores\n", c, load, cores
    printf "peak RSS: median %.1f MiB, max %.1f MiB\n", r / 1024, rm / 1024
    ok = (w < 100000 && rm < 40 * 1024)
    printf "goal (median < 100 ms, peak RSS < 40 MiB): %s\n", ok ? "met" : "NOT met"
}'
