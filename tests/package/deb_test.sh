#!/bin/bash
# Unpacks the Debian package built by build_deb.sh into a scratch root (never installs
# it: tools/package-test.sh does that), checks its files, fields and hardening, and runs
# the unpacked program unattended against chronyd on 127.0.0.1:123 with the clock call
# recorded instead of made.
# Usage: deb_test.sh DEB_DIR CLOCK_RECORDER SOURCE_DIR   (inside tests/support/sandbox.sh)
set -uo pipefail

deb_dir=$1 recorder=$2 source_dir=$3
. "$source_dir/tests/support/chronyd.sh"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# As root outside a user namespace a missing recorder would let the program set the clock.
read -r inside outside count < /proc/self/uid_map
if [ "$inside $outside $count" = "0 0 4294967295" ]; then
    echo "run this through tests/support/sandbox.sh" >&2
    exit 1
fi
[ -f "$recorder" ] || { echo "clock recorder missing: $recorder" >&2; exit 1; }

shopt -s nullglob
debs=("$deb_dir"/quorvel_*.deb)
[ ${#debs[@]} -eq 1 ] || { echo "expected one package in $deb_dir, found ${#debs[@]}" >&2; exit 1; }
deb=${debs[0]}

work=$(mktemp -d)
cleanup() {
    stop_loopback_chronyd
    rm -rf "$work"
}
trap cleanup EXIT
root=$work/root
dpkg -x "$deb" "$root" || { echo "dpkg -x failed" >&2; exit 1; }

# --- files -----------------------------------------------------------------
[ -x "$root/usr/bin/quorvel" ] || fail "usr/bin/quorvel missing or not executable"
for f in usr/share/applications/io.github.quorvel.Quorvel.desktop \
         usr/share/metainfo/io.github.quorvel.Quorvel.metainfo.xml \
         usr/share/doc/quorvel/copyright; do
    [ -s "$root/$f" ] || fail "$f missing"
done
# The NTS client: a module the program opens for nts:// entries, where the program looks for it.
module=$root/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/quorvel/quorvel-nts.so
[ -f "$module" ] || fail "usr/lib/<multiarch>/quorvel/quorvel-nts.so missing"
# dh compresses the manual page.
gzip -t "$root/usr/share/man/man1/quorvel.1.gz" 2>/dev/null || fail "usr/share/man/man1/quorvel.1.gz missing or not gzip"
# The licence: GPL-3.0-or-later, its text where Debian keeps it.
copyright=$root/usr/share/doc/quorvel/copyright
grep -qx 'License: GPL-3.0-or-later' "$copyright" && grep -qF /usr/share/common-licenses/GPL-3 "$copyright" \
    || fail "copyright does not give GPL-3.0-or-later with the path of its text"
grep -qF '<project_license>GPL-3.0-or-later</project_license>' \
    "$root/usr/share/metainfo/io.github.quorvel.Quorvel.metainfo.xml" || fail "metadata lacks the project licence"
# Docks match the windows to the launcher by their class.
grep -qx 'StartupWMClass=quorvel' "$root/usr/share/applications/io.github.quorvel.Quorvel.desktop" \
    || fail "the launcher lacks StartupWMClass=quorvel"
# Installing the package must not bring a service, timer or cron job along.
services=$(cd "$root" && find . \( -path './lib/systemd/*' -o -path './usr/lib/systemd/*' -o -path './etc/init.d/*' \
    -o -path './etc/cron*' -o -path './etc/xdg/autostart/*' -o -path './usr/share/dbus-1/system-services/*' \) ! -type d -print)
[ -z "$services" ] || fail "the package ships a service or a scheduled job: $services"
# Every size drawn in resources/icons is in the hicolor theme.
sizes=0
for icon in "$source_dir"/resources/icons/quorvel-*.png; do
    size=${icon##*-}; size=${size%.png}
    sizes=$((sizes + 1))
    cmp -s "$icon" "$root/usr/share/icons/hicolor/${size}x${size}/apps/quorvel.png" \
        || fail "icon ${size}x${size} missing or not the drawn one"
done
[ "$sizes" -gt 0 ] || fail "no drawn icons found in $source_dir/resources/icons"
grep -qx 'Icon=quorvel' "$root/usr/share/applications/io.github.quorvel.Quorvel.desktop" \
    || fail "the launcher does not ask for the icon quorvel"

# --- control fields ----------------------------------------------------------
[ "$(dpkg-deb -f "$deb" Package)" = quorvel ] || fail "Package is not quorvel"
# The package names of a relation field, one a line, without versions.
names() { dpkg-deb -f "$deb" "$1" | tr ',|' '\n\n' | sed -e 's/(.*//' -e 's/[[:space:]]//g' -e '/^$/d'; }
depends=$(names Depends)
for lib in libqt6core6 libqt6gui6 libqt6widgets6 libgnutls30 libc6 libstdc++6; do
    grep -qxF "$lib" <<<"$depends" || fail "Depends lacks $lib: $(dpkg-deb -f "$deb" Depends)"
done
grep -q samba <<<"$depends" && fail "Samba must be recommended, not required"
# net for the network PC, the font the layouts are measured with, Qt on Wayland, Qt's German texts.
recommends=$(names Recommends)
for p in samba-common-bin fonts-liberation2 qt6-wayland qt6-translations-l10n; do
    grep -qxF "$p" <<<"$recommends" || fail "Recommends lacks $p: $(dpkg-deb -f "$deb" Recommends)"
done
grep -qxF libcap2-bin <<<"$(names Suggests)" || fail "Suggests lacks libcap2-bin (setcap)"
[ "$(dpkg-deb -f "$deb" Version)" = "$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version)" ] \
    || fail "Version $(dpkg-deb -f "$deb" Version) is not debian/changelog's"
# Here-strings, not pipes, below: grep -q stops at the first match, and with pipefail
# the cut-off writer would fail the check.
# The maker's addresses the program, its metadata and manual page show are the package's:
# its Homepage and its copyright's Upstream-Contact.
homepage=$(dpkg-deb -f "$deb" Homepage)
mail=$(sed -n 's/^Upstream-Contact: .*<\(.*\)>.*/\1/p' "$copyright")
metainfo=$(cat "$root/usr/share/metainfo/io.github.quorvel.Quorvel.metainfo.xml")
manual=$(gzip -dc "$root/usr/share/man/man1/quorvel.1.gz" 2>/dev/null | sed 's/\\-/-/g')
texts=$(strings "$root/usr/bin/quorvel")
if [ -z "$homepage" ] || [ -z "$mail" ]; then
    fail "the package names no Homepage or its copyright no Upstream-Contact"
else
    grep -qF "<url type=\"homepage\">$homepage</url>" <<<"$metainfo" || fail "the metadata's homepage is not $homepage"
    grep -qF "<update_contact>$mail</update_contact>" <<<"$metainfo" || fail "the metadata's contact is not $mail"
    grep -qF "Homepage: $homepage" <<<"$manual" || fail "the manual page's homepage is not $homepage"
    grep -qF "<$mail>" <<<"$manual" || fail "the manual page's author address is not $mail"
    grep -qxF "$homepage" <<<"$texts" || fail "usr/bin/quorvel does not show the homepage $homepage"
    grep -qxF "$mail" <<<"$texts" || fail "usr/bin/quorvel does not show the address $mail"
fi
# The debug symbols go to their own package, found by the program's build id.
dbgsym=("$deb_dir"/quorvel-dbgsym_*.deb)
if [ ${#dbgsym[@]} -eq 1 ]; then
    build_id=$(readelf -n "$root/usr/bin/quorvel" | sed -n 's/.*Build ID: *//p')
    debug_files=$(dpkg-deb -c "${dbgsym[0]}")
    grep -q "usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug" <<<"$debug_files" \
        || fail "quorvel-dbgsym lacks the symbols for build id $build_id"
else
    fail "no quorvel-dbgsym package beside $deb"
fi
# GnuTLS only in the NTS module, libxcb only through Qt: a start pays for neither.
needed=$(readelf -d "$root/usr/bin/quorvel")
grep -qE 'NEEDED.*\[lib(gnutls|xcb)\.' <<<"$needed" && fail "usr/bin/quorvel links GnuTLS or libxcb: $needed"
[ -f "$module" ] && ! grep -q 'NEEDED.*\[libgnutls\.so' <<<"$(readelf -d "$module")" \
    && fail "the NTS module does not link GnuTLS"
# Hardening: position independent, bind-now, fortified C library calls.
program=$root/usr/bin/quorvel
grep -q 'Type:.*DYN' <<<"$(readelf -h "$program")" || fail "usr/bin/quorvel is not position independent"
grep -q BIND_NOW <<<"$(readelf -d "$program")" || fail "usr/bin/quorvel is not linked with -z now"
grep -q '__[a-z_]*_chk@' <<<"$(readelf --dyn-syms -W "$program")" \
    || fail "usr/bin/quorvel calls no fortified function (_FORTIFY_SOURCE missing)"
# The right to set the clock is the administrator's decision, never the package's.
dpkg-deb -e "$deb" "$work/control" || fail "dpkg-deb -e failed"
for script in preinst postinst prerm postrm triggers; do
    if [ -e "$work/control/$script" ] && grep -qiE 'setcap|cap_sys_time' "$work/control/$script"; then
        fail "maintainer script $script grants a capability"
    fi
    if [ -e "$work/control/$script" ] && grep -qE 'systemctl|deb-systemd|invoke-rc.d|update-rc.d' "$work/control/$script"; then
        fail "maintainer script $script handles a service"
    fi
done

# --- the unpacked program, unattended, against chronyd ----------------------
start_loopback_chronyd "$work" || exit 1

mkdir -p "$work/config" "$work/home" "$work/run"
chmod 700 "$work/run"
printf '[snlist]\nnr=1\nnr1=127.0.0.1\n' > "$work/config/quorvel.ini"

# No display and nothing of the caller's session: as from cron.
run_quorvel() {
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$work/home" XDG_CONFIG_HOME="$work/config" \
        XDG_RUNTIME_DIR="$work/run" LC_ALL=C.UTF-8 LD_PRELOAD="$recorder" "$@" \
        timeout 30 "$root/usr/bin/quorvel" /a /s 2> "$work/stderr"
}

before=$(date +%s)
run_quorvel QUORVEL_CLOCK_RECORD="$work/clock-calls"
status=$?
after=$(date +%s)
[ "$status" -eq 0 ] || { fail "unattended update ended with status $status"; cat "$work/stderr" >&2; }
if [ -f "$work/clock-calls" ] && [ "$(wc -l < "$work/clock-calls")" -eq 1 ]; then
    read -r clock seconds _ < "$work/clock-calls"
    [ "$clock" -eq 0 ] || fail "clock $clock set instead of CLOCK_REALTIME"
    # chronyd answers with this machine's clock: the recorded time is now, to the second.
    if [ "$seconds" -lt $((before - 1)) ] || [ "$seconds" -gt $((after + 1)) ]; then
        fail "recorded time $seconds is not within a second of now ($before..$after)"
    fi
else
    fail "expected exactly one recorded clock call"
    cat "$work/clock-calls" "$work/stderr" >&2 2>/dev/null
fi
grep -qi 'sn=1' "$work/config/quorvel.ini" || fail "the source choice was not written back"

# Without the right (the recorder refuses as the kernel would): one line naming it and the file to grant it on.
rm -f "$work/clock-calls"
run_quorvel
status=$?
[ "$status" -eq 1 ] || fail "refused clock ended with status $status, not 1"
grep -q "^quorvel: Die Systemzeit konnte nicht gestellt werden: Quorvel fehlt das Recht, die Uhr zu stellen (CAP_SYS_TIME)\..*setcap cap_sys_time+ep $root/usr/bin/quorvel$" "$work/stderr" \
    || { fail "refused clock not explained on standard error:"; cat "$work/stderr" >&2; }
[ ! -e "$work/clock-calls" ] || fail "a clock call was recorded although refused"

# An nts:// entry opens the installed module: with no NTS server on 127.0.0.1 the key
# exchange fails, which only the module can report.
printf '[snlist]\nnr=1\nnr1=nts://127.0.0.1\n' > "$work/config/quorvel.ini"
run_quorvel QUORVEL_CLOCK_RECORD="$work/clock-calls"
status=$?
[ "$status" -eq 1 ] || fail "the nts:// update ended with status $status, not 1"
grep -q 'NTS-Schlüsselaustausch abgewiesen' "$work/stderr" \
    || { fail "the nts:// update did not reach the key exchange:"; cat "$work/stderr" >&2; }

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "package $(basename "$deb"): files, fields and unattended update all right"
