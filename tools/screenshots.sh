#!/bin/bash
# Makes the README's pictures of every window, docs/screenshots/*.png, on a virtual
# display (Xvfb, no window manager, so no title bars). Needs xvfb, xauth, imagemagick
# (tools/deps.sh installs them). The helper is built in build-shots/ (or $QUORVEL_SHOTS_BUILD_DIR).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${QUORVEL_SHOTS_BUILD_DIR:-$top/build-shots}
cmake -S "$top/tools/shots" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build" -j"$(nproc)" quorvel_shots
# In a user namespace, like every try of the program: the clock stays out of reach.
exec unshare --user --map-root-user -- \
    xvfb-run -a -s "-screen 0 1024x768x24" "$build/quorvel_shots" "$top/docs/screenshots"
