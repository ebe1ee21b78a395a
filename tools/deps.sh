#!/bin/bash
# Installs the Debian packages that building and running Quorvel need, only those
# still missing; with --test also what the tests need. Needs root (apt-get) when
# something is missing.
#   tools/deps.sh          build and run (tools/run)
#   tools/deps.sh --test   build, run and test (tools/test)
#
# No package installed here starts or replaces a service of this machine: the
# daemons the tests talk to (chronyd, smbd, dunst) are unpacked into .cache/ by
# tools/unpack-daemons.sh instead, and only the tests start them, inside their
# own namespaces.
set -euo pipefail

packages=(
    # build
    cmake ninja-build g++ pkg-config qt6-base-dev qt6-base-dev-tools libgl-dev libxcb1-dev
    # NTS: TLS 1.3 with the key exporter, AES-SIV
    libgnutls28-dev
    # run: the services database (port of "ntp"), Samba's network time command, a font
    # with the layouts' widths, Qt's Wayland platform, Qt's own texts in German
    netbase samba-common-bin fonts-liberation2 qt6-wayland qt6-translations-l10n
)
if [ "${1:-}" = --test ]; then
    packages+=(
        # unit, GUI and end-to-end tests: GoogleTest, namespaces, /usr/bin/time; the NTS
        # tests' CA and certificates
        libgtest-dev iproute2 util-linux time openssl
        # the launcher and metadata validators; the Debian package and its checker
        desktop-file-utils appstream build-essential dpkg-dev debhelper fakeroot file lintian
        # sanitizer and fuzzer runtimes, valgrind
        clang libclang-rt-14-dev valgrind
        # the clock service on a private system bus (systemd's timedated, a stand-in systemd),
        # and dbus-monitor, which records the calls to it
        dbus-daemon dbus-bin python3-dbus python3-gi
        # the network PC: the unpacked smbd needs these besides samba-common-bin's libraries,
        # a fixed clock (libfaketime) and a root it may pretend to be (uid_wrapper)
        tdb-tools python3-dnspython faketime libuid-wrapper
        # displays for the end-to-end tests and screenshots: Xvfb, a window manager, a
        # notification area, key presses, a Wayland compositor
        xvfb xauth imagemagick openbox trayer xdotool weston
        # a wlroots desktop run headless (sway, swaymsg for its window tree) with its
        # panel (waybar, a StatusNotifierItem host); grim takes its screenshots, wtype
        # types on it (a virtual keyboard; no service comes with it)
        sway waybar grim wtype
        # a second XEmbed tray, the panel of many X11 desktops (no service comes with it)
        tint2
        # the screen readers' view of the program: the AT-SPI registry (started on the
        # test's own session bus only) and its Python client
        at-spi2-core python3-pyatspi
        # frames and the work area as the window manager has them (xprop, xwininfo)
        x11-utils
        # the start-up benchmark's yardstick
        rdate
    )
elif [ -n "${1:-}" ]; then
    echo "usage: tools/deps.sh [--test]" >&2
    exit 2
fi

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

# Nothing installed here may start a service now (a package's own start scripts
# respect policy-rc.d); a policy that was already there stays untouched.
policy=/usr/sbin/policy-rc.d
own_policy=0
if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' > "$policy"
    chmod +x "$policy"
    own_policy=1
fi
cleanup() {
    if [ "$own_policy" = 1 ]; then
        rm -f "$policy"
    fi
}
trap cleanup EXIT

export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
