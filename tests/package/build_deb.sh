#!/bin/bash
# Builds the Debian package the Debian way (dpkg-buildpackage -us -uc -b, debian/) from
# a scratch copy of the source tree in OUT_DIR, so nothing is written into the sources
# or beside them. Leaves OUT_DIR/quorvel_*.deb, the -dbgsym package and the .changes.
# Usage: build_deb.sh SOURCE_DIR OUT_DIR   (inside tests/support/sandbox.sh: no network)
set -euo pipefail
source_dir=$(cd "$1" && pwd) out=$2

version=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version)
rm -rf "$out"
mkdir -p "$out"
out=$(cd "$out" && pwd)
copy=$out/quorvel-${version%-*}
mkdir "$copy"

# The files a fresh clone would have, with the uncommitted changes: git's list of
# tracked and unignored files (no build folders, no .cache/); without git, all but those.
if git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git -C "$source_dir" ls-files -z --cached --others --exclude-standard \
        | while IFS= read -r -d '' f; do [ -e "$source_dir/$f" ] && printf '%s\0' "$f"; done \
        | tar -C "$source_dir" --null -T - -cf - | tar -C "$copy" -xf -
else
    tar -C "$source_dir" --exclude='./build*' --exclude=./.cache --exclude=./.git -cf - . | tar -C "$copy" -xf -
fi

# The scratch path stays the same from run to run, so a compiler cache can help.
if command -v ccache >/dev/null; then
    export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
fi
DEB_BUILD_OPTIONS="parallel=$(nproc) ${DEB_BUILD_OPTIONS:-}"
export DEB_BUILD_OPTIONS
if ! (cd "$copy" && dpkg-buildpackage -us -uc -b) > "$out/build.log" 2>&1; then
    tail -n 60 "$out/build.log" >&2
    echo "dpkg-buildpackage failed; the whole log is $out/build.log" >&2
    exit 1
fi
ls "$out"/*.deb "$out"/*.changes
