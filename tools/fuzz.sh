#!/bin/bash
# Builds the libFuzzer targets with clang in build-fuzz/ (or $QUORVEL_FUZZ_BUILD_DIR)
# and runs each for a bounded time (QUORVEL_FUZZ_SECONDS, default 60) on its corpus
# in tests/fuzz/corpus. New inputs go to the build folder, never into the sources; a
# crash leaves its input there and fails the run: add it to the corpus and as a test.
#   tools/fuzz.sh [TARGET...]   (ini, lists, sntp; default all)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${QUORVEL_FUZZ_BUILD_DIR:-$top/build-fuzz}
seconds=${QUORVEL_FUZZ_SECONDS:-60}
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(ini lists sntp)

CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUORVEL_FUZZ=ON -DQUORVEL_BUILD_TESTS=OFF >/dev/null
ninja -C "$build" -j"$(nproc)" "${targets[@]/#/fuzz_}"

status=0
for t in "${targets[@]}"; do
    work=$build/fuzz-runs/$t
    mkdir -p "$work/corpus"
    # A fixed seed: every run tries the same inputs first, so a verdict can be repeated.
    options=(-seed="${QUORVEL_FUZZ_SEED:-1}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
             -artifact_prefix="$work/")
    case $t in
        ini|lists) options+=(-dict="$top/tests/fuzz/ini.dict" -max_len=8192) ;;
        sntp) options+=(-max_len=70000) ;;
    esac
    echo "fuzz_$t: ${seconds}s on tests/fuzz/corpus/$t"
    # The SNTP target talks to its own servers on loopback: give every target a
    # private loopback-only network, where nothing can leave the machine.
    if ! "$top/tests/support/sandbox.sh" "$build/tests/fuzz/fuzz_$t" "${options[@]}" \
            "$work/corpus" "$top/tests/fuzz/corpus/$t" > "$work/log" 2>&1; then
        echo "fuzz_$t FAILED; see $work/log, the input is $(ls "$work"/crash-* "$work"/timeout-* "$work"/oom-* 2>/dev/null | head -n 1)" >&2
        grep -E "ERROR|check failed|SUMMARY" "$work/log" | head -n 5 >&2 || true
        status=1
        continue
    fi
    grep -E "^stat::number_of_executed_units|^Done" "$work/log" | tr '\n' ' '
    echo
done
exit $status
