#!/bin/bash
# Configures and builds Quorvel (and its tests unless -DQUORVEL_BUILD_TESTS=OFF) in
# build/ (or $QUORVEL_BUILD_DIR); arguments go to cmake.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${QUORVEL_BUILD_DIR:-$top/build}
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
ninja -C "$build" -j"$(nproc)"
