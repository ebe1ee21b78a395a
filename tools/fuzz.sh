#!/bin/bash
# Builds the libFuzzer targets with clang in build-fuzz/ (or $QUORVEL_FUZZ_BUILD_DIR)
# and runs them on their corpus in tests/fuzz/corpus. Two modes:
#
#   tools/fuzz.sh [TARGET...]
#       Deterministic, for CI (tools/test runs this): each target replays its corpus,
#       then goes on from a fixed seed (QUORVEL_FUZZ_SEED, default 1) for a fixed
#       number of runs, counted with the corpus (QUORVEL_FUZZ_RUNS overrides the
#       counts below, sized to well under a minute per target on a 2-core machine).
#       New inputs go to a scratch folder emptied before every run. No time limit:
#       the verdict does not depend on how fast the machine is, and a rerun tries
#       the same inputs.
#
#   tools/fuzz.sh --time SECONDS [TARGET...]
#       Open-ended: each target for SECONDS from a random seed, building on the
#       inputs earlier runs of this mode found (kept in build-fuzz/fuzz-runs/TARGET/corpus).
#       For looking for new faults; its verdict depends on luck and speed.
#
# TARGET is ini, lists, sntp, ntske or ntsreply (default all). New inputs never go into the sources;
# a crash leaves its input in build-fuzz/fuzz-runs/TARGET/deterministic/ (the first
# mode) or build-fuzz/fuzz-runs/TARGET/ (--time) and fails the run: add it to the
# corpus and as a test.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${QUORVEL_FUZZ_BUILD_DIR:-$top/build-fuzz}

seconds=
if [ "${1:-}" = --time ]; then
    seconds=${2:-}
    [[ "$seconds" =~ ^[1-9][0-9]*$ ]] || { echo "usage: tools/fuzz.sh --time SECONDS [TARGET...]" >&2; exit 2; }
    shift 2
fi
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(ini lists sntp ntske ntsreply)
for t in "${targets[@]}"; do
    case $t in
        ini|lists|sntp|ntske|ntsreply) ;;
        *) echo "unknown fuzz target $t (ini, lists, sntp, ntske, ntsreply)" >&2; exit 2 ;;
    esac
done

# Runs per target in the deterministic mode: about a minute each here (45-65 s on a quiet
# 2-core machine).
declare -A runs=([ini]=30000 [lists]=7000 [sntp]=15000 [ntske]=700000 [ntsreply]=1000000)

CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUORVEL_FUZZ=ON -DQUORVEL_BUILD_TESTS=OFF >/dev/null
ninja -C "$build" -j"$(nproc)" "${targets[@]/#/fuzz_}"

status=0
for t in "${targets[@]}"; do
    if [ -n "$seconds" ]; then
        # Found inputs and crashes stay from one open-ended run to the next.
        work=$build/fuzz-runs/$t
        options=(-seed=0 -max_total_time="$seconds")
        launch=()
        echo "fuzz_$t: ${seconds}s from a random seed on tests/fuzz/corpus/$t and $work/corpus"
    else
        # Only the checked-in corpus and what this run finds: nothing of an earlier run.
        work=$build/fuzz-runs/$t/deterministic
        rm -rf "$work"
        count=${QUORVEL_FUZZ_RUNS:-${runs[$t]}}
        # -reload=0: the corpus folder is not read again on a timer.
        options=(-seed="${QUORVEL_FUZZ_SEED:-1}" -runs="$count" -reload=0)
        # Besides the seed, two things steer which inputs come next: Qt seeds its hashes
        # at random in every process, and compared pointer values reach the fuzzer, so the
        # address layout counts (no randomisation, a bare environment, and the paths
        # relative to the run folder below, alike in every checkout).
        launch=(env -i PATH="$PATH" QT_HASH_SEED=0 setarch "$(uname -m)" -R)
        echo "fuzz_$t: tests/fuzz/corpus/$t, then up to $count runs in all from seed ${QUORVEL_FUZZ_SEED:-1}"
    fi
    mkdir -p "$work/corpus"
    up=$(realpath --relative-to="$work" "$top")
    program=$(realpath --relative-to="$work" "$build/tests/fuzz/fuzz_$t")
    options+=(-timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix=./)
    case $t in
        ini|lists) options+=(-dict="$up/tests/fuzz/ini.dict" -max_len=8192) ;;
        sntp) options+=(-max_len=70000) ;;
        ntske|ntsreply) options+=(-max_len=4096) ;;
    esac
    # The SNTP target talks to its own servers on loopback: give every target a
    # private loopback-only network, where nothing can leave the machine.
    started=$SECONDS
    if ! (cd "$work" && "$top/tests/support/sandbox.sh" "${launch[@]}" "$program" "${options[@]}" \
            corpus "$up/tests/fuzz/corpus/$t") > "$work/log" 2>&1; then
        echo "fuzz_$t FAILED; see $work/log, the input is $(ls -t "$work"/crash-* "$work"/timeout-* "$work"/oom-* "$work"/leak-* 2>/dev/null | head -n 1)" >&2
        grep -E "ERROR|check failed|SUMMARY" "$work/log" | head -n 5 >&2 || true
        status=1
        continue
    fi
    echo "  $(grep -E '^stat::number_of_executed_units' "$work/log" | tr -d '\n') in $((SECONDS - started)) s"
done
exit $status
