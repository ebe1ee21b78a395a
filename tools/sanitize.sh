#!/bin/bash
# Builds Quorvel and its tests a second time with AddressSanitizer and
# UndefinedBehaviorSanitizer in build-sanitize/ (or $QUORVEL_SANITIZE_BUILD_DIR) and runs
# the whole suite there, inside unshare -r like tools/test. Any report fails the run.
# Arguments go to ctest.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/tools/sanitizer-env.sh"
build_sanitized
exec unshare --user --map-root-user -- ctest --test-dir "$build" --output-on-failure -j"$(nproc)" "$@"
