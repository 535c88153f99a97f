#!/usr/bin/env bash
# The Debian packages as a technician gets them: built by packaging/build-deb.sh
# (debhelper, Debian's hardening flags), checked by lintian --pedantic,
# desktop-file-validate and appstreamcli, installed with dpkg into an empty
# root, run from there (version, images, a full update against the installed
# simulator), then purged: nothing of them may be left.
# Usage: test_package.sh SOURCE_DIR BUILD_DIR IMAGES_DIR
set -euo pipefail
src=$1 build=$2 images=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

version=$(sed -n 's/.*kVersion = "\(.*\)";/\1/p' "$build/generated/sdcard_version.h")
[ -n "$version" ] || fail "no version in $build/generated/sdcard_version.h"

# --- build, with the images the build tree embedded
SDCARD_LINTIAN=0 SDCARD_FIRMWARE_IMAGES_DIR=$(realpath "$images") \
  bash "$src/packaging/build-deb.sh" "$build/deb" >"$tmp/build.log" 2>&1 \
  || { cat "$tmp/build.log"; fail "the packages do not build"; }
main=$build/deb/sdcard-up-date_${version}_$(dpkg --print-architecture).deb
sim=$build/deb/sdcard-up-date-simulator_${version}_$(dpkg --print-architecture).deb
for deb in "$main" "$sim"; do
  [ -f "$deb" ] || fail "not built: $deb (the package version must be the project version $version)"
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$deb: version is not $version"
  # Nothing runs as root at install or removal time.
  ! dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -E 'inst$|rm$' || fail "$deb has maintainer scripts"
done
echo "built: $(basename "$main") $(basename "$sim")"

# --- Debian's checks
lintian_root=()
[ "$(id -u)" -ne 0 ] || lintian_root=(--allow-root)
lintian "${lintian_root[@]}" --pedantic --display-info --fail-on error,warning "$main" "$sim" \
  | tee "$tmp/lintian.txt" || fail "lintian reports errors or warnings"
echo "lintian: $(grep -c . "$tmp/lintian.txt" || true) remarks, no error or warning"
dpkg-deb -x "$main" "$tmp/content"
desktop-file-validate "$tmp/content/usr/share/applications/sdcard_up_date.desktop" \
  || fail "desktop entry not valid"
appstreamcli validate --no-net --pedantic "$tmp/content/usr/share/metainfo/sdcard_up_date.metainfo.xml" \
  || fail "AppStream metadata not valid"
grep -q "<release version=\"$version\"" "$tmp/content/usr/share/metainfo/sdcard_up_date.metainfo.xml" \
  || fail "the AppStream metadata has no release $version"
echo "desktop entry and AppStream metadata valid"

# Runtime dependencies that apt can resolve on this system (a dry run).
if command -v apt-get >/dev/null; then
  apt-get -s -q install "$main" "$sim" >"$tmp/apt.txt" 2>&1 \
    || { cat "$tmp/apt.txt"; fail "apt cannot install the packages' dependencies"; }
fi

# --- install into an empty root
root=$tmp/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
# dpkg sets owners: a user who is not root does it under fakeroot.
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(fakeroot)
# The root has no libraries of its own; the programs run on the system's.
"${as_root[@]}" dpkg --root="$root" --force-depends --force-not-root -i "$main" "$sim" >"$tmp/dpkg.txt" 2>&1 \
  || { cat "$tmp/dpkg.txt"; fail "dpkg -i failed"; }
for f in usr/bin/sdcard_up_date usr/bin/sdcard-update usr/bin/tarvo-sim \
         usr/share/man/man1/sdcard_up_date.1.gz usr/share/man/man1/sdcard-update.1.gz \
         usr/share/man/man1/tarvo-sim.1.gz \
         usr/share/doc/sdcard-up-date/copyright usr/share/doc/sdcard-up-date/changelog.gz \
         usr/share/doc/sdcard-up-date/examples/60-tarvo-usb-serial.rules \
         usr/share/doc/sdcard-up-date-simulator/copyright; do
  [ -e "$root/$f" ] || fail "not installed: /$f"
done
# No udev rule acts on any device just because the package is installed.
! find "$root" -path '*udev/rules.d*' -type f | grep . || fail "the package installs an active udev rule"
[ "$(dpkg -S --root="$root" /usr/bin/tarvo-sim 2>/dev/null | cut -d: -f1)" = sdcard-up-date-simulator ] \
  || fail "tarvo-sim is not in the simulator's package"

# The manual pages: every section, and the window program's arguments and setting.
for page in "$root"/usr/share/man/man1/*.1.gz; do
  text=$(MANWIDTH=100 man -l "$page" 2>"$tmp/man.err")
  [ ! -s "$tmp/man.err" ] || { cat "$tmp/man.err"; fail "$(basename "$page") has formatting errors"; }
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" FILES EXAMPLES "SEE ALSO"; do
    grep -q "^$section\$" <<<"$text" || fail "$(basename "$page") has no section $section"
  done
done
window_page=$(MANWIDTH=100 man -l "$root/usr/share/man/man1/sdcard_up_date.1.gz")
for word in "cc:-" "mf:+" "f:+" "intern=9058" "Tarvo.conf"; do
  grep -qF -- "$word" <<<"$window_page" || fail "the window program's page does not mention $word"
done
echo "installed into an empty root; manual pages complete"

# --- the installed programs
python3 "$(dirname "$0")/installed_programs.py" "$root/usr/bin" "$images" "$version" "$tmp/run" \
  || fail "the installed programs do not work"

# --- removal leaves nothing behind
"${as_root[@]}" dpkg --root="$root" --force-not-root --purge sdcard-up-date-simulator sdcard-up-date >"$tmp/dpkg.txt" 2>&1 \
  || { cat "$tmp/dpkg.txt"; fail "dpkg --purge failed"; }
left=$(cd "$root" && find . -mindepth 1 ! -path ./var ! -path ./var/lib ! -path './var/lib/dpkg*')
[ -z "$left" ] || fail "left behind after purge: $left"
! grep -rl sdcard "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/status" 2>/dev/null | grep . \
  || fail "the package database still knows the packages"
[ ! -e "$tmp/run/tarvo-sim" ] || fail "the simulator left its runtime folder behind"
echo "purged: nothing left"
