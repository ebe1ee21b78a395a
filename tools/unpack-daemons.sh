#!/bin/bash
# Unpacks the daemons the tests run (chronyd from chrony, smbd from samba, the
# notification service dunst) into .cache/unpacked/ of the source tree, without
# installing them: installed, chrony would replace this machine's time service, samba
# would start file servers, and dunst would become the desktop's notification service,
# started by the user's session bus. The tests find the programs there before any on
# PATH and start them on buses and displays of their own. Runs again only when the
# candidate version changed. Needs the package lists (apt-get update) and
# Debian's registry; no root.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
root=$top/.cache/unpacked
mkdir -p "$root"

for package in chrony samba dunst; do
    version=$(apt-cache policy "$package" | sed -n 's/^ *Candidate: //p')
    if [ -z "$version" ] || [ "$version" = "(none)" ]; then
        echo "unpack-daemons: no candidate for $package; run apt-get update" >&2
        exit 1
    fi
    stamp=$root/.$package.version
    if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$version" ]; then
        continue
    fi
    download=$(mktemp -d)
    # apt-get download writes into the current folder.
    (cd "$download" && apt-get download -qq "$package=$version" 2>/dev/null) \
        || { echo "unpack-daemons: apt-get download $package=$version failed" >&2; rm -rf "$download"; exit 1; }
    dpkg -x "$download"/"$package"_*.deb "$root"
    rm -rf "$download"
    echo "$version" > "$stamp"
done
