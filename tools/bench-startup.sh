#!/bin/bash
# Benchmark of the start, the accuracy of the time set and the NTS update, measured in one
# run. Figures only: nothing here passes or fails a build, and no test asserts a time.
#
#  1. Without a display: "quorvel /a /s" asks chronyd on 127.0.0.1:123 for the time and sets
#     the clock (recorded by libquorvel_clock_recorder.so instead of made; every run must exit
#     0 and have recorded a call). Its floor: a Qt program that does nothing, linked with Qt
#     Widgets and D-Bus as the program is (tools/bench/probe.cpp); for reference also
#     "rdate -n 127.0.0.1", the same job in C. Figures: wall time from fork to exit, CPU
#     time (user + system) and peak RSS (wait4(), the figure /usr/bin/time -f %M prints).
#  2. With a display (Xvfb, no window manager): "quorvel /s" until the X server maps its main
#     window ("Quorvel 2.2"; MapNotify on the root window, no polling), then ended with
#     SIGKILL. Its floor: a bare Qt Widgets window with one text label
#     (tools/bench/bare_window.cpp; the first text makes Qt load fontconfig's configuration
#     and the font database, as every window with text does); for reference also the same
#     window without text. quorvel reads a settings file with the tray option off; there is
#     no session bus and no notification area.
#  3. NTS: one update by "quorvel /a /s" from nts://127.0.0.1 against the same program's
#     plain update from 127.0.0.1, both from the one chronyd, which serves NTS with a
#     certificate of a test CA made for the run. The CA is added to a copy of the system's
#     trust store, mounted over it inside the namespace; fork to exit, 7 pairs.
#  4. Accuracy: 21 runs of "quorvel /a /s" against chronyd, which serves this machine's own
#     clock; tools/bench/offset_recorder.c records at the clock call how far the time asked
#     for lies from the clock (the clock is not set). Once on the machine as it is, once
#     with two busy loops at nice 10 beside it.
#
# Rows 1 to 3 run interleaved, pair by pair, the order alternating, so that other load on
# the machine weighs on both sides alike; one warm-up round is not counted. Printed: medians
# (with min and max), the ratio of the medians, the median of the ratios of the pairs, and
# the goals: without a display at most 1.15 x the floor and a peak RSS of at most 18.5 MiB;
# with a display at most 1.3 x the floor; NTS at most 1.3 x plain; the time set within a
# median of 0.6 ms and at worst 1.2 ms of the server's (with the busy loops 0.7 and 1.5 ms).
#
# Usage: tools/bench-startup.sh [BUILD_DIR] [RUNS]
#   BUILD_DIR  holds quorvel, quorvel-nts.so and tests/libquorvel_clock_recorder.so
#              (ninja -C BUILD_DIR quorvel quorvel_clock_recorder); default: build.
#              The helpers in tools/bench/ are built into BUILD_DIR/bench with the
#              compiler, build type and flags of BUILD_DIR.
#   RUNS       timed rounds of rows 1 and 2 after the warm-up; default 20, at least 15 for
#              the figures to be quoted
# Environment: QUORVEL_BENCH_PROBES=1 adds a table of Qt programs that only start and end
#   (QCoreApplication with Qt Core + D-Bus; the same also linking Qt Widgets; QApplication
#   on the minimal platform), each also linked with -z now.
# Needs: chronyd (tools/unpack-daemons.sh), rdate, Xvfb, openssl, iproute2, util-linux
#   (unshare, mount), cmake, ninja, Qt 6 Widgets and D-Bus development files, libxcb1-dev,
#   pkg-config.
# Everything runs in its own user, network and mount namespace: only loopback, a private
# /tmp/.X11-unix, and the kernel refuses to set the clock.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/tests/support/chronyd.sh"
build=$(cd "${1:-$top/build}" && pwd)
runs=${2:-20}
helpers=$build/bench

program=$build/quorvel
recorder=$build/tests/libquorvel_clock_recorder.so
rdate=$(command -v rdate || echo /usr/sbin/rdate)

if [ "${QUORVEL_BENCH_INSIDE:-}" != 1 ]; then
    for f in "$program" "$build/quorvel-nts.so" "$recorder" "$rdate" "$(command -v Xvfb || echo Xvfb)" \
             "$(command -v openssl || echo openssl)"; do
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
busy_pids=()
cleanup() {
    local pid
    for pid in "${busy_pids[@]}"; do kill -KILL "$pid" 2>/dev/null; done
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    stop_loopback_chronyd
    rm -rf "$work"
}
trap cleanup EXIT

# NTS: a test CA and a certificate for 127.0.0.1; the CA joins the system's authorities
# (a copy of the whole store, so that loading it costs what it costs on a real machine).
mkdir -p "$work/pki"
"$top/tests/support/nts-pki.sh" "$work/pki" || { echo "bench-startup: making the test PKI failed" >&2; exit 1; }
store=/etc/ssl/certs/ca-certificates.crt
cat "$store" "$work/pki/ca.crt" > "$work/trust.crt"
mount --bind "$work/trust.crt" "$store"
start_loopback_chronyd "$work" "ntsservercert $work/pki/server.crt
ntsserverkey $work/pki/server.key
ntsport 4460" || exit 1
for _ in $(seq 100); do
    ss -Hltn 'sport = :4460' | grep -q '127.0.0.1:4460' && break
    sleep 0.05
done
ss -Hltn 'sport = :4460' | grep -q '127.0.0.1:4460' \
    || { echo "bench-startup: chronyd serves no NTS-KE on 127.0.0.1:4460" >&2; cat "$work/chronyd.log" >&2; exit 1; }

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

mkdir -p "$work/config-a" "$work/config-s" "$work/config-nts" "$work/home" "$work/run"
chmod 700 "$work/run"
printf '[snlist]\nnr=1\nnr1=127.0.0.1\n' > "$work/config-a/quorvel.ini"
printf '[Einstellungen]\ntray=0\n[snlist]\nnr=1\nnr1=127.0.0.1\n' > "$work/config-s/quorvel.ini"
printf '[snlist]\nnr=1\nnr1=nts://127.0.0.1\n' > "$work/config-nts/quorvel.ini"

watch=$helpers/startwatch
# The same small environment for every program: no desktop, no buses. The bus addresses
# name sockets that do not exist: without any session address libdbus would try to start
# one for the display (dbus-launch --autolaunch), a fork no desktop session makes; and the
# machine's clock service must never hear from a run as root.
clean_env() {
    env -i PATH=/usr/bin:/bin HOME="$work/home" XDG_RUNTIME_DIR="$work/run" LC_ALL=C.UTF-8 \
        DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/run/no-system-bus" \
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
headless() { # NAME CONFIG PROGRAM [ARG...]: the clock must have been recorded
    local name=$1 config=$2 line
    shift 2
    rm -f "$work/clock"
    line=$(clean_env XDG_CONFIG_HOME="$work/$config" LD_PRELOAD="$recorder" QUORVEL_CLOCK_RECORD="$work/clock" \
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
# The floor without a display runs as the program does: no display, nothing of a session.
floor() { # NAME
    local line
    line=$(clean_env "$watch" run -- "$helpers/$1" 2> "$work/stderr" < /dev/null) || fail "$1: startwatch failed"
    record "$1" "$line"
}

probes=()
[ "${QUORVEL_BENCH_PROBES:-}" = 1 ] && probes=(probe_core probe_qapplication
                                               probe_core_now probe_widgets_now probe_qapplication_now)
round() { # FIRST: 0 runs quorvel first in each pair, 1 the floor
    if [ "$1" = 0 ]; then
        headless quorvel_a config-a "$program" /a /s
        floor probe_widgets
        headless rdate config-a "$rdate" -n 127.0.0.1
        mapped quorvel_s 'Quorvel 2.2' "$program" /s
        mapped bare_text 'Bare Qt window' "$helpers/bare_window" Quorvel
        mapped bare 'Bare Qt window' "$helpers/bare_window"
    else
        mapped bare 'Bare Qt window' "$helpers/bare_window"
        mapped bare_text 'Bare Qt window' "$helpers/bare_window" Quorvel
        mapped quorvel_s 'Quorvel 2.2' "$program" /s
        headless rdate config-a "$rdate" -n 127.0.0.1
        floor probe_widgets
        headless quorvel_a config-a "$program" /a /s
    fi
    local p
    for p in "${probes[@]}"; do probe "$p"; done
}
nts_round() { # FIRST: 0 runs NTS first, 1 plain
    if [ "$1" = 0 ]; then
        headless nts config-nts "$program" /a /s
        headless plain config-a "$program" /a /s
    else
        headless plain config-a "$program" /a /s
        headless nts config-nts "$program" /a /s
    fi
}

load_start=$(cut -d' ' -f1-3 /proc/loadavg)
round 0 # warm-up: page cache, font cache
nts_round 0
rm -f "$work"/quorvel_a "$work"/probe_* "$work"/rdate "$work"/quorvel_s "$work"/bare "$work"/bare_text \
      "$work"/nts "$work"/plain
for i in $(seq "$runs"); do
    round $((i % 2))
done
nts_runs=7
for i in $(seq "$nts_runs"); do
    nts_round $((i % 2))
done

# Accuracy: each run records "<clock id> <ns>" in $work/<name>.offset.
offsets=$helpers/liboffset_recorder.so
accuracy() { # NAME RUNS
    local i
    for i in $(seq "$2"); do
        clean_env XDG_CONFIG_HOME="$work/config-a" LD_PRELOAD="$offsets" QUORVEL_BENCH_OFFSET="$work/$1.offset" \
            "$program" /a /s 2> "$work/stderr" < /dev/null || fail "$1: quorvel /a /s failed"
    done
    [ "$(wc -l < "$work/$1.offset")" -eq "$2" ] || fail "$1: expected $2 clock calls"
    awk '$1 != 0 { exit 1 }' "$work/$1.offset" || fail "$1: a clock other than CLOCK_REALTIME was set"
}
accuracy_runs=21
load_idle=$(cut -d' ' -f1 /proc/loadavg)
accuracy idle "$accuracy_runs"
for _ in 1 2; do
    nice -n 10 awk 'BEGIN { while (1) {} }' &
    busy_pids+=($!)
done
accuracy busy "$accuracy_runs"
load_busy=$(cut -d' ' -f1 /proc/loadavg)
kill -KILL "${busy_pids[@]}" 2>/dev/null
wait "${busy_pids[@]}" 2>/dev/null || true
busy_pids=()

# Per measurement: median, min and max of the times, median CPU, median and max peak RSS.
median() { sort -g | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
stats() {
    local f=$work/$1
    printf '%s %s %s %s %s %s\n' \
        "$(cut -d' ' -f1 "$f" | median)" "$(cut -d' ' -f1 "$f" | sort -g | head -n1)" \
        "$(cut -d' ' -f1 "$f" | sort -g | tail -n1)" "$(cut -d' ' -f3 "$f" | median)" \
        "$(cut -d' ' -f2 "$f" | median)" "$(cut -d' ' -f2 "$f" | sort -g | tail -n1)" |
        awk '{ printf "%.3f %.3f %.3f %.3f %.3f %.3f\n", $1 / 1000, $2 / 1000, $3 / 1000, $4 / 1000, $5 / 1024, $6 / 1024 }'
}
# The median of the ratios of the pairs A/B: run i of one with run i of the other.
paired() { paste -d' ' "$work/$1" "$work/$2" | awk '{ print $1 / $4 }' | median; }
row() { # LABEL NAME
    stats "$2" | awk -v l="$1" '{ printf "  %-40s %7.1f  (%5.1f-%5.1f) %7.1f  %6.1f (%4.1f)\n", l, $1, $2, $3, $4, $5, $6 }'
}
header() { printf '  %-40s %7s  %13s %7s  %13s\n' "" "wall ms" "(min-max)" "CPU ms" "RSS MiB (max)"; }
ratio() { # LABEL A B GOAL
    local a b
    read -r a _ < <(stats "$2")
    read -r b _ < <(stats "$3")
    awk -v l="$1" -v a="$a" -v b="$b" -v p="$(paired "$2" "$3")" -v g="$4" 'BEGIN {
        printf "  %-40s %6.2fx  (median of the pairs %.2fx); goal at most %.2fx: %s\n", l, a / b, p, g,
            a <= g * b ? "met" : "NOT met"
    }'
}

echo "Benchmark: $runs interleaved runs each after one warm-up; medians; $(nproc) cores;" \
     "load average $load_start at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end"
echo
echo "Without a display: SNTP query to chronyd on 127.0.0.1 and the clock set (call recorded), fork to exit"
header
row "quorvel /a /s" quorvel_a
row "do-nothing Qt program (Widgets, D-Bus)" probe_widgets
row "rdate -n 127.0.0.1" rdate
ratio "quorvel / do-nothing Qt program" quorvel_a probe_widgets 1.15
read -r _ _ _ _ qa_rss qa_rss_max < <(stats quorvel_a)
awk -v m="$qa_rss" -v x="$qa_rss_max" 'BEGIN {
    printf "  %-40s %6.1f MiB (max %.1f); goal at most 18.5 MiB: %s\n", "peak RSS of quorvel /a /s", m, x,
        m <= 18.5 ? "met" : "NOT met"
}'
echo
echo "With a display (Xvfb $display, no window manager): fork to the main window mapped"
header
row "quorvel /s" quorvel_s
row "Qt window with one text label" bare_text
row "Qt window without text" bare
ratio "quorvel / window with one label" quorvel_s bare_text 1.3
echo
echo "NTS: one update from nts://127.0.0.1 against one plain update from 127.0.0.1, the same" \
     "program and chronyd, $nts_runs pairs, fork to exit"
header
row "quorvel /a /s, nts://127.0.0.1" nts
row "quorvel /a /s, 127.0.0.1" plain
ratio "NTS / plain" nts plain 1.3
echo
echo "Accuracy: the time set against the server's (chronyd on loopback serving this machine's" \
     "clock; the clock call recorded), $accuracy_runs runs each"
printf '  %-40s %9s %9s %14s\n' "" "median ms" "worst ms" "(signed median)"
accuracy_row() { # LABEL NAME MEDIAN_GOAL WORST_GOAL
    local m w s
    m=$(awk '{ print ($2 < 0 ? -$2 : $2) / 1e6 }' "$work/$2.offset" | median)
    w=$(awk '{ print ($2 < 0 ? -$2 : $2) / 1e6 }' "$work/$2.offset" | sort -g | tail -n1)
    s=$(awk '{ print $2 / 1e6 }' "$work/$2.offset" | median)
    awk -v l="$1" -v m="$m" -v w="$w" -v s="$s" -v gm="$3" -v gw="$4" 'BEGIN {
        printf "  %-40s %9.2f %9.2f %14.2f   goal %.1f / %.1f: %s\n", l, m, w, s, gm, gw,
            m <= gm && w <= gw ? "met" : "NOT met"
    }'
}
accuracy_row "no load of ours (load average $load_idle)" idle 0.6 1.2
accuracy_row "two busy loops at nice 10 (load $load_busy)" busy 0.7 1.5
if [ ${#probes[@]} -gt 0 ]; then
    echo
    echo "Floors: Qt programs that only start and end (no display)"
    header
    row "QCoreApplication, Core+DBus" probe_core
    row "QApplication, minimal platform" probe_qapplication
    row "QCoreApplication, Core+DBus, -z now" probe_core_now
    row "QCoreApplication, Widgets, -z now" probe_widgets_now
    row "QApplication, minimal, -z now" probe_qapplication_now
fi
