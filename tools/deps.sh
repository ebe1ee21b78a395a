#!/bin/bash
# Installs the Debian packages that building, running and testing Quorvel need,
# only those still missing. Needs root (apt-get).
set -euo pipefail

packages=(
    # build
    cmake ninja-build g++ pkg-config qt6-base-dev qt6-base-dev-tools libgl-dev libgtest-dev
    # run: the services database (port of "ntp"), Samba's network time command, a font with the layouts' widths
    netbase samba-common-bin fonts-liberation2
    # the Debian package (cpack: dpkg-shlibdeps, file)
    dpkg-dev file
    # tests: a real NTP server, namespaces, entry validation, sanitizer and fuzzer runtimes
    chrony iproute2 util-linux time desktop-file-utils appstream clang libclang-rt-14-dev valgrind
    # screenshots and the display for a try without a desktop
    xvfb xauth imagemagick
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages: ${missing[*]}; run this as root (or install them with apt-get)." >&2
    exit 1
fi

# chrony must not start a system daemon here: only the tests run it, on loopback,
# and it must never steer this machine's clock.
policy=/usr/sbin/policy-rc.d
own_policy=0
if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' > "$policy"
    chmod +x "$policy"
    own_policy=1
fi
cleanup() { [ "$own_policy" = 1 ] && rm -f "$policy"; }
trap cleanup EXIT

export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
