#!/usr/bin/env bash
# Installs this build into a temporary root (DESTDIR) and checks that every file lands where a
# Debian system expects it, with sane modes, and that systemd accepts the unit.
# Usage: install-check.sh BUILD_DIR PREFIX
set -euo pipefail
build=$1
prefix=$2
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

DESTDIR=$root cmake --install "$build" >/dev/null

fail=0
expect() { # expect PATH MODE
    if [ ! -f "$root$1" ]; then
        echo "missing: $1"
        fail=1
    elif [ "$(stat -c %a "$root$1")" != "$2" ]; then
        echo "mode of $1 is $(stat -c %a "$root$1"), expected $2"
        fail=1
    fi
}
expect "$prefix/sbin/voltrin" 755
expect "$prefix/bin/voltrin-vprinter" 755
expect "$prefix/bin/voltrin-render" 755
expect /lib/systemd/system/voltrin.service 644
expect /lib/systemd/system/voltrin@.service 644
expect /lib/udev/rules.d/60-voltrin.rules 644
expect "$prefix/share/man/man8/voltrin.8.gz" 644
expect "$prefix/share/man/man1/voltrin-render.1.gz" 644
expect "$prefix/share/doc/voltrin/README.md" 644

unit=$root/lib/systemd/system/voltrin.service
grep -qx "ExecStart=$prefix/sbin/voltrin -f .*voltrin.json /dev/printer" "$unit" ||
    { echo "unit does not start $prefix/sbin/voltrin with a configuration file"; fail=1; }
# An instance reads its own configuration file, which names its printer: no device on the line.
grep -qx "ExecStart=$prefix/sbin/voltrin -f .*/%i.json" "$root/lib/systemd/system/voltrin@.service" ||
    { echo "the template does not start $prefix/sbin/voltrin with the instance's file"; fail=1; }
grep -qx "StateDirectory=voltrin/%i" "$root/lib/systemd/system/voltrin@.service" ||
    { echo "the instances would share their job database"; fail=1; }
gzip -t "$root$prefix/share/man/man8/voltrin.8.gz" || fail=1
gzip -t "$root$prefix/share/man/man1/voltrin-render.1.gz" || fail=1
[ "$fail" = 0 ] || exit 1

# systemd-analyze resolves the unit's dependencies and its ExecStart binary inside --root: give
# it this machine's own units next to ours. Any message (an unknown key, a bad value) fails. The
# template is verified through an instance of it.
if ! command -v systemd-analyze >/dev/null; then
    echo "systemd-analyze is not installed (package systemd)"
    exit 77
fi
for u in /lib/systemd/system/*; do
    [ -e "$root/lib/systemd/system/$(basename "$u")" ] || cp -a "$u" "$root/lib/systemd/system/"
done
out=$(systemd-analyze verify --man=no --root="$root" voltrin.service voltrin@receipt.service 2>&1) || {
    echo "$out"
    exit 1
}
if [ -n "$out" ]; then
    echo "$out"
    exit 1
fi
echo "installed and verified"
