#!/usr/bin/env bash
# Runs the built daemon inside the restrictions of its systemd unit, as far as they can be
# rebuilt without systemd: a read-only root file system with only the configuration directory
# writable (ProtectSystem=strict), empty /home and /root (ProtectHome), a private /tmp
# (PrivateTmp), an unprivileged user without capabilities that cannot gain any (User=,
# CapabilityBoundingSet=, NoNewPrivileges) and UMask=0077. The daemon must start, serve a TCP
# request, write its configuration, leave /dev/shm writable and stop cleanly. The system call
# filters (SystemCallFilter=, MemoryDenyWriteExecute=, RestrictAddressFamilies=) need systemd
# itself and are not rebuilt here.
# Usage: sandbox-check.sh VOLTRIN_BINARY SCRATCH_PARENT
set -euo pipefail
binary=$1
parent=$2
[ "$(id -u)" = 0 ] || { echo "needs root to build the sandbox"; exit 77; }
command -v setpriv >/dev/null || { echo "setpriv is missing"; exit 77; }
unshare --mount --propagation private true 2>/dev/null || { echo "no mount namespaces here"; exit 77; }

work=$(mktemp -d -p "$parent" sandbox.XXXXXX)
pid=
cleanup() {
    [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
chmod 0755 "$work"
mkdir "$work/conf"
chown 65534:65534 "$work/conf"
chmod 0750 "$work/conf"

conf=$work/conf/voltrin.json
# A checkout or build directory may itself lie below /tmp, /home or /root, which the sandbox
# hides: the binary and the configuration directory are held open before the empty file systems
# are mounted, and bound again at their own paths inside them (from the descriptors: the
# paths would name the new empty file systems).
# shellcheck disable=SC2016
unshare --mount --propagation private bash -c '
    set -e
    conf_dir=$1; shift
    mount --bind "$conf_dir" "$conf_dir"
    mount -o remount,bind,ro /
    exec 8<"$1" 9<"$conf_dir"
    mount -t tmpfs -o mode=0755 tmpfs /home
    mount -t tmpfs -o mode=0700 tmpfs /root
    mount -t tmpfs -o mode=1777 tmpfs /tmp
    mount -t tmpfs -o mode=1777 tmpfs /var/tmp
    if [ ! -e "$1" ]; then
        mkdir -p "$(dirname "$1")" && touch "$1"
        mount --no-canonicalize --bind /proc/self/fd/8 "$1"
    fi
    if [ ! -e "$conf_dir" ]; then
        mkdir -p "$conf_dir"
        mount --no-canonicalize --bind /proc/self/fd/9 "$conf_dir"
    fi
    exec 8<&- 9<&-
    mount -o remount,ro /home
    mount -o remount,ro /root
    umask 0077
    exec setpriv --reuid=65534 --regid=65534 --clear-groups --no-new-privs --inh-caps=-all \
        --bounding-set=-all -- "$@"
' sandbox "$work/conf" "$binary" -e -p 0 -f "$conf" /dev/printer-absent 2>"$work/log" &
pid=$!

port=
for _ in $(seq 1 200); do
    port=$(sed -n 's/.*Listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/log" | head -1)
    [ -n "$port" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
[ -n "$port" ] || { echo "the daemon did not start:"; cat "$work/log"; exit 1; }

fail=0
exec 3<>"/dev/tcp/127.0.0.1/$port"
printf '@status\n' >&3
# A new client may first be told the printer's state; the answer is the status text line.
answer=
for _ in 1 2 3; do
    IFS= read -r -t 10 line <&3 || break
    case "$line" in "[0x"*) answer=$line; break ;; esac
done
exec 3>&-
[ -n "$answer" ] || { echo "no status answer over TCP"; fail=1; }

kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=
[ "$status" = 0 ] || { echo "exit status $status after SIGTERM"; fail=1; }

if [ ! -f "$conf" ]; then
    echo "no configuration file written"
    fail=1
elif [ "$(stat -c '%u %a' "$conf")" != "65534 600" ]; then
    echo "configuration file: owner and mode $(stat -c '%u %a' "$conf")"
    fail=1
fi
if grep -q 'Could not write\|Read-only file system\|Permission denied' "$work/log"; then
    echo "the daemon met a restriction:"
    grep 'Could not write\|Read-only file system\|Permission denied' "$work/log"
    fail=1
fi
# The CAPD247 keeps its record under /dev/shm, which stays writable for the service user.
setpriv --reuid=65534 --regid=65534 --clear-groups -- sh -c \
    'f=$(mktemp -p /dev/shm voltrin-sandbox.XXXXXX) && rm -f "$f"' ||
    { echo "/dev/shm is not writable for the service user"; fail=1; }
[ "$fail" = 0 ] || cat "$work/log"
exit $fail
