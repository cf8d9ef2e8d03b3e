#!/usr/bin/env bash
# Builds the .deb from this build (CPack) into a temporary directory and checks its metadata,
# its file list, its maintainer scripts, and the files it unpacks into a temporary root.
# Usage: package-check.sh BUILD_DIR PREFIX
set -euo pipefail
build=$1
prefix=$2
for tool in cpack dpkg-deb dpkg-shlibdeps; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# No compression: the test looks at the contents, and compressing debug builds is slow.
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" \
    -D CPACK_DEBIAN_COMPRESSION_TYPE=none >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/out/voltrin_*.deb)

fail=0
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = voltrin ] || { echo "Package: $(field Package)"; fail=1; }
# A summary line, then the long description, as dpkg shows them.
description=$(field Description)
case "$description" in
    *";"* | "") echo "malformed Description: $description"; fail=1 ;;
esac
[ "$(wc -l <<<"$description")" -ge 2 ] || { echo "no long description"; fail=1; }
depends=$(field Depends)
# The libraries the daemon links, as dpkg-shlibdeps names them, and the maintainer scripts' needs.
for lib in libc6 libstdc++6 libudev1 libicu libpaho-mqtt libpaho-mqttpp libpng16 adduser fonts-dejavu-core; do
    case ", $depends" in
        *", $lib"*) ;;
        *) echo "Depends lacks $lib: $depends"; fail=1 ;;
    esac
done

contents=$(dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\./|/|')
for f in "$prefix/sbin/voltrin" "$prefix/bin/voltrin-vprinter" "$prefix/bin/voltrin-render" /lib/systemd/system/voltrin.service \
    /lib/systemd/system/voltrin@.service /lib/udev/rules.d/60-voltrin.rules "$prefix/share/man/man8/voltrin.8.gz"; do
    grep -qx -- "$f" <<<"$contents" || { echo "package lacks $f"; fail=1; }
done
# The configuration belongs to the administrator: shipping it would let an upgrade replace it.
if grep -q '^/etc/voltrin/.' <<<"$contents"; then
    echo "package ships a configuration file"
    fail=1
fi

dpkg-deb -e "$deb" "$work/control"
for script in postinst prerm postrm; do
    [ -x "$work/control/$script" ] || { echo "missing maintainer script $script"; fail=1; continue; }
    sh -n "$work/control/$script" || fail=1
done
grep -q 'adduser --system' "$work/control/postinst" || { echo "postinst creates no user"; fail=1; }
grep -q 'udevadm control --reload-rules' "$work/control/postinst" || { echo "postinst reloads no udev rules"; fail=1; }
grep -q 'deb-systemd-helper enable voltrin.service' "$work/control/postinst" || { echo "postinst enables no unit"; fail=1; }

dpkg-deb -x "$deb" "$work/root"
"$work/root$prefix/sbin/voltrin" --version | head -1 | grep -q '^Printer Manager v' ||
    { echo "the packaged daemon does not run"; fail=1; }
exit $fail
