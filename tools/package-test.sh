#!/bin/bash
# The package stage of tools/test: installs the Debian package on this machine with apt,
# runs the installed /usr/bin/quorvel --version and --help (inside unshare -r), and
# purges the package again, also when something fails on the way. Needs real root
# (not a user namespace), so it cannot be a ctest test; the checks of the package
# itself (lintian, files, fields, the unpacked program) are the package.* tests.
#
#   tools/package-test.sh [--since FILE]
#
# Takes the package that ctest's package.build_deb left in build/package-test/
# ($QUORVEL_BUILD_DIR) when it is newer than FILE (tools/test passes the moment its
# ctest started), so one run builds the package once; otherwise builds it the same way.
#
# Installing it must change nothing else: apt may add no other package and remove
# none (tools/deps.sh --test installs everything it depends on and recommends), no
# service, timer or autostart entry may appear, and after the purge the machine's
# package list is what it was before.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${QUORVEL_BUILD_DIR:-$top/build}
dir=$build/package-test
since=
if [ "${1:-}" = --since ]; then
    since=${2:?usage: tools/package-test.sh [--since FILE]}
fi

fail() { echo "package-test: $*" >&2; exit 1; }
trap 'echo "package-test: failed at line $LINENO: $BASH_COMMAND" >&2' ERR

read -r inside outside count < /proc/self/uid_map
if [ "$(id -u)" -ne 0 ] || [ "$inside $outside $count" != "0 0 4294967295" ]; then
    fail "installs the package with apt and needs real root; run tools/test as root, or set QUORVEL_SKIP_PACKAGE=1"
fi
state() { dpkg-query -W -f='${db:Status-Abbrev}' quorvel 2>/dev/null | cut -c2 || true; }
case $(state) in
    ''|n|c) ;;
    *) fail "quorvel is already installed on this machine; this stage would replace and purge it: apt purge quorvel first" ;;
esac

# The package: this run's, or a new one.
arch=$(dpkg --print-architecture)
shopt -s nullglob
changes=("$dir"/quorvel_*_"$arch".changes)
if [ -n "$since" ] && [ -e "$dir/build.log" ] && [ "$dir/build.log" -nt "$since" ]; then
    # package.build_deb ran in this run; a failed build is not tried a second time.
    [ ${#changes[@]} -eq 1 ] || fail "the package build of this run failed: see $dir/build.log"
    echo "package-test: the package built by ctest in this run"
else
    echo "package-test: building the package (dpkg-buildpackage)"
    "$top/tests/support/sandbox.sh" "$top/tests/package/build_deb.sh" "$top" "$dir" >/dev/null
fi
debs=("$dir"/quorvel_*_"$arch".deb)
[ ${#debs[@]} -eq 1 ] || fail "expected one package in $dir, found ${#debs[@]}"
deb=${debs[0]}
version=$(dpkg-deb -f "$deb" Version)

# What is installed, and what could start by itself.
packages() { dpkg-query -W -f='${db:Status-Abbrev} ${binary:Package} ${Version}\n' | awk 'substr($1, 2, 1) != "n" { print $1, $2, $3 }' | sort; }
services() {
    local d
    for d in /lib/systemd/system /usr/lib/systemd/system /etc/systemd/system /lib/systemd/user \
             /usr/lib/systemd/user /etc/init.d /etc/cron.d /etc/cron.hourly /etc/cron.daily \
             /etc/xdg/autostart /usr/share/dbus-1/system-services; do
        [ -d "$d" ] && find "$d" -mindepth 1
    done | sort
}
work=$(mktemp -d)
packages > "$work/packages-before"
services > "$work/services-before"

# Asked first: apt may install our package and nothing else, and remove nothing.
export DEBIAN_FRONTEND=noninteractive
plan=$(apt-get install -s -y "$deb")
others=$(sed -n 's/^Inst \([^ ]*\).*/\1/p' <<<"$plan" | grep -vx quorvel || true)
removes=$(sed -n 's/^Remv \([^ ]*\).*/\1/p' <<<"$plan")
if [ -n "$others" ] || [ -n "$removes" ]; then
    rm -rf "$work"
    fail "installing the package would also install: ${others:-nothing}; remove: ${removes:-nothing} (tools/deps.sh --test installs what it needs)"
fi

# From here on the package is taken out again however this ends. Nothing apt does
# may start a service meanwhile (package scripts respect policy-rc.d).
policy=/usr/sbin/policy-rc.d
own_policy=0
if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' > "$policy"
    chmod +x "$policy"
    own_policy=1
fi
cleanup() {
    local rc=$?
    if [ "$(state)" != n ] && [ -n "$(state)" ]; then
        apt-get purge -y -qq quorvel >/dev/null || dpkg --purge quorvel >/dev/null || true
        case $(state) in
            ''|n) ;;
            *) echo "package-test: quorvel is still installed: remove it with apt purge quorvel" >&2; rc=1 ;;
        esac
    fi
    [ "$own_policy" = 1 ] && rm -f "$policy"
    rm -rf "$work"
    exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

failures=0
check() { echo "package-test: FAIL: $*" >&2; failures=$((failures + 1)); }

echo "package-test: apt-get install $(basename "$deb")"
apt-get install -y -qq "$deb" > "$work/install.log" 2>&1 || { cat "$work/install.log" >&2; fail "apt-get install failed"; }
[ "$(dpkg-query -W -f='${Status} ${Version}' quorvel)" = "install ok installed $version" ] \
    || check "quorvel $version is not installed after apt-get install"
packages > "$work/packages-installed"
added=$(comm -13 "$work/packages-before" "$work/packages-installed")
gone=$(comm -23 "$work/packages-before" "$work/packages-installed")
if [ "$added" != "ii quorvel $version" ] || [ -n "$gone" ]; then
    check "the install changed more than quorvel: added: $added; gone: $gone"
fi
services > "$work/services-installed"
new_services=$(comm -13 "$work/services-before" "$work/services-installed")
[ -z "$new_services" ] || check "the install brought a service or scheduled job: $new_services"

# The installed program, as a user would start it, in a user namespace where it could
# not set the clock anyway, without a display.
run() { unshare --user --map-root-user -- env -i PATH=/usr/bin:/bin HOME="$work" LC_ALL=C.UTF-8 /usr/bin/quorvel "$@"; }
out=$(run --version) || check "quorvel --version ended with status $?"
echo "package-test: /usr/bin/quorvel --version: $out"
[ "$out" = "quorvel ${version%-*}" ] || check "quorvel --version printed '$out', not 'quorvel ${version%-*}'"
out=$(run --help) || check "quorvel --help ended with status $?"
grep -q quorvel <<<"$out" || check "quorvel --help printed no usage: $out"

echo "package-test: apt-get purge quorvel"
apt-get purge -y -qq quorvel > "$work/purge.log" 2>&1 || { cat "$work/purge.log" >&2; check "apt-get purge failed"; }
case $(state) in
    ''|n) ;;
    *) check "quorvel is still known to dpkg after the purge" ;;
esac
[ ! -e /usr/bin/quorvel ] || check "/usr/bin/quorvel is still there after the purge"
packages > "$work/packages-after"
diff -u "$work/packages-before" "$work/packages-after" >&2 || check "the machine's packages differ from before"
services > "$work/services-after"
diff -u "$work/services-before" "$work/services-after" >&2 || check "services or scheduled jobs differ from before"

[ "$failures" -eq 0 ] || fail "$failures check(s) failed"
echo "package-test: $(basename "$deb") installed, run and purged; nothing else changed"
