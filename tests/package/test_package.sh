#!/usr/bin/env bash
# Builds the Debian package from the finished build tree, unpacks it into a
# temporary root and runs the installed programs from there.
set -euo pipefail
build_dir=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

cpack --config "$build_dir/CPackConfig.cmake" -B "$tmp/out" >"$tmp/cpack.log" 2>&1 \
  || { cat "$tmp/cpack.log"; exit 1; }
deb=$(ls "$tmp"/out/*.deb)
echo "package: $(basename "$deb")"

depends=$(dpkg-deb -f "$deb" Depends)
echo "depends: $depends"
for lib in libc6 libqt6widgets6 libudev1; do
  grep -q "$lib" <<<"$depends" || { echo "missing dependency $lib"; exit 1; }
done

dpkg-deb -x "$deb" "$tmp/root"
for f in usr/bin/sdcard_up_date usr/bin/sdcard-update usr/bin/tarvo-sim \
         usr/share/applications/sdcard_up_date.desktop \
         usr/share/icons/hicolor/scalable/apps/sdcard_up_date.svg \
         usr/share/man/man1/sdcard-update.1.gz usr/share/man/man1/tarvo-sim.1.gz \
         usr/lib/udev/rules.d/60-tarvo-usb-serial.rules; do
  [ -e "$tmp/root/$f" ] || { echo "not in the package: $f"; exit 1; }
done

"$tmp/root/usr/bin/sdcard-update" --help | grep -q -- "--port" \
  || { echo "installed sdcard-update --help does not work"; exit 1; }
"$tmp/root/usr/bin/tarvo-sim" --help | grep -q -- "--link" \
  || { echo "installed tarvo-sim --help does not work"; exit 1; }
echo "installed programs run"
