#!/bin/bash
# Start-up benchmark: two comparisons side by side, measured in one run.
#
#  1. Without a display: "quorvel /a /s" against "rdate -n 127.0.0.1", both doing the
#     same job: ask chronyd on 127.0.0.1:123 for the time and set the clock. The clock
#     call of both is recorded by libquorvel_clock_recorder.so (LD_PRELOAD) instead of
#     reaching the kernel; every run must exit 0 and have recorded a call. Figures: wall
#     time from fork to exit, CPU time (user + system) and peak RSS (wait4(), the figure
#     /usr/bin/time -f %M prints).
#  2. With a display (Xvfb, no window manager): "quorvel /s" against a bare Qt Widgets
#     program that shows one window (tools/bench/bare_window.cpp), each from fork until
#     the X server maps its window ("Quorvel 2.2", "Bare Qt window"; seen as MapNotify on
#     the root window, no polling), then ended with SIGKILL. quorvel reads a settings file
#     with the tray option off; there is no session bus and no notification area. For
#     reference, also the bare window with one text label: the first text makes Qt load
#     fontconfig's configuration and the font database, which a window without text never
#     needs before it is mapped, yet every window with text does.
#
# The commands run interleaved, run by run, their order alternating, so that other load
# on the machine weighs on all of them alike. One warm-up round is not counted. Printed:
# medians (with min and max), the ratio of the medians and whether the goals are met
# (without a display: at most 3 x rdate's wall time, quorvel's peak RSS below 20 MiB in
# every run; with a display: at most 1.4 x the bare window).
#
# Usage: tools/bench-startup.sh [BUILD_DIR] [RUNS]
#   BUILD_DIR  holds quorvel and tests/e2e/libquorvel_clock_recorder.so
#              (ninja -C BUILD_DIR quorvel quorvel_clock_recorder); default: build.
#              The helpers in tools/bench/ are built into BUILD_DIR/bench with the
#              compiler, build type and flags of BUILD_DIR.
#   RUNS       timed rounds after the warm-up; default 20, at least 15 for the figures
#              to be quoted
# Environment: QUORVEL_BENCH_PROBES=1 adds a third table: Qt programs that only start
#   and end (QCoreApplication with Qt Core + D-Bus; the same also linking Qt Widgets;
#   QApplication on the minimal platform), each also linked with -z now.
# Needs: chronyd (tools/unpack-daemons.sh), rdate, Xvfb, iproute2, util-linux (unshare),
#   cmake, ninja, Qt 6 Widgets and D-Bus development files, libxcb1-dev, pkg-config.
# Everything runs in its own user, network and mount namespace: only loopback, a private
# /tmp/.X11-unix, and the kernel refuses to set the clock.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/tests/support/chronyd.sh"
build=$(cd "${1:-$top/build}" && pwd)
runs=${2:-20}
helpers=$build/bench

program=$build/quorvel
recorder=$build/tests/e2e/libquorvel_clock_recorder.so
rdate=$(command -v rdate || echo /usr/sbin/rdate)

if [ "${QUORVEL_BENCH_INSIDE:-}" != 1 ]; then
    for f in "$program" "$recorder" "$rdate" "$(command -v Xvfb || echo Xvfb)"; do
        [ -x "$f" ] || { echo "bench-startup: $f is missing" >&2; exit 2; }
    done
    # The helpers with the program's own compiler and flags.
    cached() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
    if [ ! -f "$helpers/build.ninja" ] || [ "$build/CMakeCache.txt" -nt "$helpers/CMakeCache.txt" ]; then
        args=()
        for v in CMAKE_BUILD_TYPE CMAKE_C_COMPILER CMAKE_CXX_COMPILER CMAKE_C_FLAGS CMAKE_CXX_FLAGS \
                 CMAKE_EXE_LINKER_FLAGS CMAKE_C_COMPILER_LAUNCHER CMAKE_CXX_COMPILER_LAUNCHER; do
            value=$(cached "$v")
            [ -n "$value" ] && args+=("-D$v=$value")
        done
        cmake -S "$top/tools/bench" -B "$helpers" -G Ninja "${args[@]}" > "$build/bench-configure.log" 2>&1 \
            || { cat "$build/bench-configure.log" >&2; exit 2; }
    fi
    cmake --build "$helpers" -j 2 > /dev/null || { echo "bench-startup: building $helpers failed" >&2; exit 2; }
    # Never near the real clock or network: re-run in a user namespace with only loopback.
    QUORVEL_BENCH_INSIDE=1 exec unshare --user --map-root-user --net --mount -- "$0" "$build" "$runs"
fi
ip link set lo up
# Xvfb's socket in a folder of our own: it vanishes with the namespace.
mkdir -p /tmp/.X11-unix
mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix

work=$(mktemp -d)
xvfb_pid=
cleanup() {
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    stop_loopback_chronyd
    rm -rf "$work"
}
trap cleanup EXIT

start_loopback_chronyd "$work" || exit 1

# -noreset: the server would otherwise reset (and refuse connections) each time the last client leaves.
Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1280x1024x24 3> "$work/display" > "$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.05
done
[ -s "$work/display" ] || { echo "bench-startup: Xvfb did not start:" >&2; cat "$work/xvfb.log" >&2; exit 1; }
display=:$(head -n 1 "$work/display")

mkdir -p "$work/config-a" "$work/config-s" "$work/home" "$work/run"
chmod 700 "$work/run"
printf '[snlist]\nnr=1\nnr1=127.0.0.1\n' > "$work/config-a/quorvel.ini"
printf '[Einstellungen]\ntray=0\n[snlist]\nnr=1\nnr1=127.0.0.1\n' > "$work/config-s/quorvel.ini"

watch=$helpers/startwatch
# The same small environment for every program: no desktop, no session bus. The bus address
# names a socket that does not exist: without any address libdbus would try to start one
# for the display (dbus-launch --autolaunch), a fork no desktop session makes.
clean_env() {
    env -i PATH=/usr/bin:/bin HOME="$work/home" XDG_RUNTIME_DIR="$work/run" LC_ALL=C.UTF-8 \
        DBUS_SESSION_BUS_ADDRESS="unix:path=$work/run/no-bus" "$@"
}

# Each measurement appends "<µs> <peak RSS KiB> <CPU µs>" to $work/<name>.
fail() {
    echo "bench-startup: $1" >&2
    [ -s "$work/stderr" ] && cat "$work/stderr" >&2
    exit 1
}
record() { # NAME LINE: keep "<µs> <KiB> <CPU µs>" of a run that exited 0
    local name=$1 line=$2
    [ -n "$line" ] && [ "${line##* }" = 0 ] || fail "$name failed (startwatch: ${line:-no result})"
    echo "${line% *}" >> "$work/$name"
}
headless() { # NAME PROGRAM [ARG...]: the clock must have been recorded
    local name=$1 line
    shift
    rm -f "$work/clock"
    line=$(clean_env XDG_CONFIG_HOME="$work/config-a" LD_PRELOAD="$recorder" QUORVEL_CLOCK_RECORD="$work/clock" \
        "$watch" run -- "$@" 2> "$work/stderr" < /dev/null) || fail "$name: startwatch failed"
    [ -s "$work/clock" ] || fail "$name recorded no clock call"
    record "$name" "$line"
}
mapped() { # NAME TITLE PROGRAM [ARG...]
    local name=$1 title=$2 line
    shift 2
    line=$(clean_env DISPLAY="$display" XDG_CONFIG_HOME="$work/config-s" \
        "$watch" map "$title" -- "$@" 2> "$work/stderr" < /dev/null) || fail "$name: no window \"$title\""
    record "$name" "$line"
}
probe() { # NAME: a start-and-end Qt program from tools/bench
    local line
    line=$(clean_env QT_QPA_PLATFORM=minimal "$watch" run -- "$helpers/$1" 2> "$work/stderr" < /dev/null) \
        || fail "$1: startwatch failed"
    record "$1" "$line"
}

probes=()
[ "${QUORVEL_BENCH_PROBES:-}" = 1 ] && probes=(probe_core probe_widgets probe_qapplication
                                               probe_core_now probe_widgets_now probe_qapplication_now)
round() { # FIRST: 0 runs quorvel first in each pair, 1 the baseline
    if [ "$1" = 0 ]; then
        headless quorvel_a "$program" /a /s
        headless rdate "$rdate" -n 127.0.0.1
        mapped quorvel_s 'Quorvel 2.2' "$program" /s
        mapped bare 'Bare Qt window' "$helpers/bare_window"
        mapped bare_text 'Bare Qt window' "$helpers/bare_window" Quorvel
    else
        mapped bare_text 'Bare Qt window' "$helpers/bare_window" Quorvel
        mapped bare 'Bare Qt window' "$helpers/bare_window"
        mapped quorvel_s 'Quorvel 2.2' "$program" /s
        headless rdate "$rdate" -n 127.0.0.1
        headless quorvel_a "$program" /a /s
    fi
    local p
    for p in "${probes[@]}"; do probe "$p"; done
}

round 0 # warm-up: page cache, font cache
rm -f "$work"/quorvel_a "$work"/rdate "$work"/quorvel_s "$work"/bare "$work"/bare_text "$work"/probe_*
for i in $(seq "$runs"); do
    round $((i % 2))
done

# Per measurement: median, min and max of the times, median CPU, median and max peak RSS.
stats() {
    awk '{ t[NR] = $1; r[NR] = $2; c[NR] = $3 }
    function median(a, n,   i, j, x) {
        for (i = 2; i <= n; i++) { x = a[i]; for (j = i - 1; j > 0 && a[j] > x; j--) a[j + 1] = a[j]; a[j + 1] = x }
        return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    END {
        n = NR; tmed = median(t, n); lo = t[1]; hi = t[n]; cmed = median(c, n); rmed = median(r, n); rmax = r[n]
        printf "%.3f %.3f %.3f %.3f %.3f %.3f\n", tmed / 1000, lo / 1000, hi / 1000, cmed / 1000, rmed / 1024, rmax / 1024
    }' "$work/$1"
}
row() { # LABEL NAME
    stats "$2" | awk -v l="$1" '{ printf "  %-34s %7.1f  (%5.1f-%5.1f) %7.1f  %6.1f (%4.1f)\n", l, $1, $2, $3, $4, $5, $6 }'
}
header() { printf '  %-34s %7s  %13s %7s  %13s\n' "" "wall ms" "(min-max)" "CPU ms" "RSS MiB (max)"; }

read -r qa_ms _ _ qa_cpu _ qa_rss_max < <(stats quorvel_a)
read -r rd_ms _ _ rd_cpu _ _ < <(stats rdate)
read -r qs_ms _ _ qs_cpu _ _ < <(stats quorvel_s)
read -r bw_ms _ _ bw_cpu _ _ < <(stats bare)
read -r bt_ms _ _ bt_cpu _ _ < <(stats bare_text)

echo "Start-up benchmark: $runs interleaved runs each after one warm-up; medians;" \
     "load average $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
echo
echo "Without a display: SNTP query to chronyd on 127.0.0.1 and the clock set (call recorded), fork to exit"
header
row "quorvel /a /s" quorvel_a
row "rdate -n 127.0.0.1" rdate
awk -v q="$qa_ms" -v r="$rd_ms" -v qc="$qa_cpu" -v rc="$rd_cpu" -v m="$qa_rss_max" 'BEGIN {
    printf "  %-34s %6.2fx  %13s %6.2fx\n", "quorvel / rdate", q / r, "", qc / rc
    printf "  goal: wall time at most 3x rdate: %s; peak RSS below 20 MiB: %s\n",
        q <= 3 * r ? "met" : "NOT met", m < 20 ? "met" : "NOT met"
}'
echo
echo "With a display (Xvfb $display, no window manager): fork to the main window mapped"
header
row "quorvel /s" quorvel_s
row "bare Qt window (one QMainWindow)" bare
row "the same with one text label" bare_text
awk -v q="$qs_ms" -v b="$bw_ms" -v qc="$qs_cpu" -v bc="$bw_cpu" -v t="$bt_ms" -v tc="$bt_cpu" 'BEGIN {
    printf "  %-34s %6.2fx  %13s %6.2fx\n", "quorvel / bare window", q / b, "", qc / bc
    printf "  %-34s %6.2fx  %13s %6.2fx\n", "quorvel / window with text", q / t, "", qc / tc
    printf "  goal: at most 1.4x the bare window: %s\n", q <= 1.4 * b ? "met" : "NOT met"
}'
if [ ${#probes[@]} -gt 0 ]; then
    echo
    echo "Floors: Qt programs that only start and end (no display)"
    header
    row "QCoreApplication, Core+DBus" probe_core
    row "QCoreApplication, Widgets linked" probe_widgets
    row "QApplication, minimal platform" probe_qapplication
    row "QCoreApplication, Core+DBus, -z now" probe_core_now
    row "QCoreApplication, Widgets, -z now" probe_widgets_now
    row "QApplication, minimal, -z now" probe_qapplication_now
fi
