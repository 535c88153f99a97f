#!/usr/bin/env bash
# The Debian packages as a technician and a distribution get them: built by
# packaging/build-deb.sh (debhelper, Debian's hardening flags, the source
# package too), checked by lintian --pedantic, desktop-file-validate and
# appstreamcli, installed with dpkg into an empty root, run from there by the
# autopkgtest (debian/tests) against the installed simulator, then purged:
# nothing of them may be left. Then the upgrade from the last release with one
# package for both programs: its packages' layout installed and replaced by these.
# Usage: test_package.sh SOURCE_DIR BUILD_DIR IMAGES_DIR
set -euo pipefail
src=$1 build=$2 images=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
arch=$(dpkg --print-architecture)

version=$(sed -n 's/.*kVersion = "\(.*\)";/\1/p' "$build/generated/sdcard_version.h")
[ -n "$version" ] || fail "no version in $build/generated/sdcard_version.h"

# --- build, with the images the build tree embedded
SDCARD_LINTIAN=0 SDCARD_FIRMWARE_IMAGES_DIR=$(realpath "$images") \
  bash "$src/packaging/build-deb.sh" "$build/deb" >"$tmp/build.log" 2>&1 \
  || { cat "$tmp/build.log"; fail "the packages do not build"; }
cli=$build/deb/sdcard-update_${version}_$arch.deb
window=$build/deb/sdcard-up-date_${version}_$arch.deb
sim=$build/deb/sdcard-up-date-simulator_${version}_$arch.deb
changes=$build/deb/sdcard-up-date_${version}_$arch.changes
for deb in "$cli" "$window" "$sim"; do
  [ -f "$deb" ] || fail "not built: $deb (the package version must be the project version $version)"
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$deb: version is not $version"
  # Nothing runs as root at install or removal time, but debhelper's care
  # of the station's service in the command line's package.
  [ "$deb" = "$cli" ] || ! dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -E 'inst$|rm$' \
    || fail "$deb has maintainer scripts"
done
# The station's service: never enabled nor started by installation, stopped
# when the package is removed (a station left running a removed program),
# not stopped by an upgrade (it would cut a logger's update short).
dpkg-deb -e "$cli" "$tmp/cli-control"
for script in postinst prerm postrm; do
  [ -f "$tmp/cli-control/$script" ] || fail "sdcard-update has no $script for its service"
done
grep -q "deb-systemd-invoke stop 'sdcard-update-station.service'" "$tmp/cli-control/prerm" \
  || fail "removing sdcard-update does not stop a running station"
! grep -q 'restart' "$tmp/cli-control/postinst" || fail "upgrading sdcard-update restarts a running station"
! grep -q 'preinst' <(dpkg-deb --ctrl-tarfile "$cli" | tar -t) || fail "upgrading sdcard-update stops a running station"
# The window's screenshots come with the window program, not to a line PC.
! dpkg-deb -c "$cli" | grep -E '\.png$' || fail "sdcard-update carries the window's screenshots"
# Listings are read whole before they are searched: grep -q would close the
# pipe early and, under pipefail, fail the check with dpkg-deb's SIGPIPE.
grep -q 'usr/share/doc/sdcard-update/docs/screenshot-normal.png$' <<<"$(dpkg-deb -c "$window")" \
  || fail "sdcard-up-date does not carry the window's screenshots where the README refers to them"
[ -f "$build/deb/sdcard-up-date_$version.dsc" ] && [ -f "$changes" ] || fail "no source package"
echo "built: $(basename "$cli") $(basename "$window") $(basename "$sim") and the source package"

# A headless line PC installs the command line alone: no Qt, no graphics.
# Its program needs only the C and C++ runtime, libudev, libcrypto and the
# PostgreSQL client of the shared history.
if dpkg-deb -f "$cli" Depends | grep -iE 'qt|libgl|libx|wayland'; then
  fail "sdcard-update depends on graphical libraries"
fi
dpkg-deb --fsys-tarfile "$cli" | tar -xO ./usr/bin/sdcard-update >"$tmp/sdcard-update"
needed=$(objdump -p "$tmp/sdcard-update" | awk '/NEEDED/ {print $2}' | sort | tr '\n' ' ')
for lib in $needed; do
  case $lib in
    libc.so.* | libm.so.* | libstdc++.so.* | libgcc_s.so.* | libudev.so.* | libcrypto.so.* | libpq.so.* | libpqxx-*.so) ;;
    *) fail "sdcard-update needs $lib (needs: $needed)" ;;
  esac
done
grep -qF "sdcard-update (= $version)" <<<"$(dpkg-deb -f "$window" Depends)" \
  || fail "the window program's package does not depend on sdcard-update $version"
echo "sdcard-update needs $needed; depends on $(dpkg-deb -f "$cli" Depends)"
# docs/install.md names every library the command line needs (libpq.so.5 as libpq).
row=$(grep -F '| `build/deb/sdcard-update_' "$src/docs/install.md") || fail "docs/install.md has no row for sdcard-update"
for lib in $needed; do
  name=${lib%%.so*}
  name=${name%%-[0-9]*}
  grep -qF "$name" <<<"$row" || fail "docs/install.md does not name $name among what sdcard-update needs: $row"
done

# --- Debian's checks: the source package and every binary one
lintian_root=()
[ "$(id -u)" -ne 0 ] || lintian_root=(--allow-root)
lintian "${lintian_root[@]}" --pedantic --display-info --fail-on error,warning "$changes" \
  | tee "$tmp/lintian.txt" || fail "lintian reports errors or warnings"
echo "lintian: $(grep -c . "$tmp/lintian.txt" || true) remarks, no error or warning"
dpkg-deb -x "$window" "$tmp/content"
desktop-file-validate "$tmp/content/usr/share/applications/sdcard_up_date.desktop" \
  || fail "desktop entry not valid"
metainfo=("$tmp"/content/usr/share/metainfo/*.metainfo.xml)
[ ${#metainfo[@]} -eq 1 ] || fail "not one AppStream file: ${metainfo[*]}"
appstreamcli validate --no-net --pedantic "${metainfo[0]}" || fail "AppStream metadata not valid"
grep -q "<release version=\"$version\"" "${metainfo[0]}" || fail "the AppStream metadata has no release $version"
id=$(sed -n 's:.*<id>\(.*\)</id>.*:\1:p' "${metainfo[0]}" | head -1)
[ "$(basename "${metainfo[0]}")" = "$id.metainfo.xml" ] || fail "AppStream file not named after its id $id"
echo "desktop entry and AppStream metadata valid"

# Runtime dependencies that apt can resolve on this system (a dry run).
if command -v apt-get >/dev/null; then
  apt-get -s -q install "$cli" "$window" "$sim" >"$tmp/apt.txt" 2>&1 \
    || { cat "$tmp/apt.txt"; fail "apt cannot install the packages' dependencies"; }
fi

# An empty dpkg database in folder $1.
new_root() {
  mkdir -p "$1/var/lib/dpkg/info" "$1/var/lib/dpkg/updates"
  touch "$1/var/lib/dpkg/status" "$1/var/lib/dpkg/available"
}
# dpkg sets owners: a user who is not root does it under fakeroot. The root
# has no libraries of its own; the programs run on the system's.
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(fakeroot)
dpkg_in() {
  local root=$1
  shift
  # The maintainer scripts run here, not chrooted into the empty root (no
  # shell there); debhelper's service snippets act on $DPKG_ROOT only.
  "${as_root[@]}" dpkg --root="$root" --force-depends --force-not-root --force-script-chrootless "$@" \
    >"$tmp/dpkg.txt" 2>&1 \
    || { cat "$tmp/dpkg.txt"; fail "dpkg $*"; }
}
owner() { dpkg -S --root="$1" "$2" 2>/dev/null | cut -d: -f1; }
# Every file of the packages is gone, and the package database forgets them.
check_purged() {
  local left
  # deb-systemd-helper's state folder stays, empty, as on every system.
  left=$(cd "$1" && find . -mindepth 1 ! -path ./var ! -path ./var/lib ! -path './var/lib/dpkg*' \
    ! \( -path ./var/lib/systemd -type d -empty \))
  [ -z "$left" ] || fail "left behind after purge: $left"
  ! grep -rl sdcard "$1/var/lib/dpkg/info" "$1/var/lib/dpkg/status" 2>/dev/null | grep . \
    || fail "the package database still knows the packages"
}

# --- install into an empty root
root=$tmp/root
new_root "$root"
dpkg_in "$root" -i "$cli" "$window" "$sim"
for f in usr/bin/sdcard_up_date usr/bin/sdcard-update usr/bin/tarvo-sim \
         usr/share/man/man1/sdcard_up_date.1.gz usr/share/man/man1/sdcard-update.1.gz \
         usr/share/man/man1/tarvo-sim.1.gz \
         usr/share/bash-completion/completions/sdcard-update usr/share/bash-completion/completions/tarvo-sim \
         usr/share/zsh/vendor-completions/_sdcard-update usr/share/zsh/vendor-completions/_tarvo-sim \
         usr/share/doc/sdcard-update/copyright usr/share/doc/sdcard-update/changelog.gz \
         usr/share/doc/sdcard-update/README.md \
         usr/share/doc/sdcard-update/examples/60-tarvo-usb-serial.rules \
         usr/share/doc/sdcard-up-date/copyright usr/share/doc/sdcard-up-date-simulator/copyright; do
  [ -e "$root/$f" ] || fail "not installed: /$f"
done
# No service starts sending frames to adapters because the package is installed.
! find "$root/etc" -name 'sdcard-update-station.service' 2>/dev/null | grep . \
  || fail "installing sdcard-update enables the station's service"
# No udev rule acts on any device just because the package is installed.
! find "$root" -path '*udev/rules.d*' -type f | grep . || fail "the package installs an active udev rule"
for f in /usr/bin/sdcard-update:sdcard-update /usr/bin/sdcard_up_date:sdcard-up-date \
         /usr/bin/tarvo-sim:sdcard-up-date-simulator; do
  [ "$(owner "$root" "${f%%:*}")" = "${f#*:}" ] || fail "${f%%:*} is not in the package ${f#*:}"
done
# Every document the installed README and documents refer to is installed
# under the path they give.
doc=$root/usr/share/doc/sdcard-update
for ref in $(grep -ohE 'docs/[A-Za-z0-9_.-]+\.(md|png)' "$doc/README.md" "$doc"/docs/*.md | sort -u); do
  [ -f "$doc/$ref" ] || fail "the installed documentation refers to $ref, which is not installed"
done
echo "installed into an empty root; the documents the README refers to are installed"

# Shell completion: valid scripts that offer the programs' options.
for program in sdcard-update tarvo-sim; do
  bash -n "$root/usr/share/bash-completion/completions/$program" || fail "bash completion of $program"
  if command -v zsh >/dev/null; then
    zsh -n "$root/usr/share/zsh/vendor-completions/_$program" || fail "zsh completion of $program"
  fi
done

# The manual pages: every section, and the window program's arguments and setting.
for page in "$root"/usr/share/man/man1/*.1.gz; do
  text=$(MANWIDTH=100 man -l "$page" 2>"$tmp/man.err")
  [ ! -s "$tmp/man.err" ] || { cat "$tmp/man.err"; fail "$(basename "$page") has formatting errors"; }
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" FILES EXAMPLES "SEE ALSO"; do
    grep -q "^$section\$" <<<"$text" || fail "$(basename "$page") has no section $section"
  done
  # The command line reads variables of its own: the page says which.
  if [ "$(basename "$page")" = sdcard-update.1.gz ]; then
    environment=$(sed -n '/^ENVIRONMENT$/,/^[A-Z][A-Z ]*$/p' <<<"$text" | sed '$d')
    for variable in SDCARD_HISTORY_DB XDG_STATE_HOME XDG_CONFIG_HOME XDG_RUNTIME_DIR HOME PGPASSWORD; do
      grep -qw "$variable" <<<"$environment" || fail "sdcard-update.1 has no ENVIRONMENT section naming $variable"
    done
  fi
  # The documents a page points to are installed where it says.
  for ref in $(MANWIDTH=1000 man -l "$page" 2>/dev/null | grep -oE '/usr/share/doc/[A-Za-z0-9_./-]*[A-Za-z0-9_]'); do
    [ -e "$root$ref" ] || fail "$(basename "$page") refers to $ref, which is not installed"
  done
done
window_page=$(MANWIDTH=100 man -l "$root/usr/share/man/man1/sdcard_up_date.1.gz")
for word in "cc:-" "mf:+" "f:+" "intern=9058" "Tarvo.conf"; do
  grep -qF -- "$word" <<<"$window_page" || fail "the window program's page does not mention $word"
done
echo "manual pages complete"

# --- the installed programs: the autopkgtest's own tests, each as
# debian/tests/control names it, on the programs in the root
tests=$(sed -n 's/^Tests: *//p' "$src/debian/tests/control")
[ -n "$tests" ] || fail "debian/tests/control names no test"
for t in $tests; do
  [ "$t" != command-line ] || continue  # below, in a root of its own
  mkdir -p "$tmp/autopkgtest/$t"
  (cd "$src" && SDCARD_BIN_DIR=$root/usr/bin SDCARD_DPKG_ADMINDIR=$root/var/lib/dpkg \
     SDCARD_TEST_IMAGES_DIR=$(realpath "$images") AUTOPKGTEST_TMP=$tmp/autopkgtest/$t \
     "debian/tests/$t") || fail "autopkgtest $t"
done

# --- removal leaves nothing behind
dpkg_in "$root" --purge sdcard-up-date-simulator sdcard-up-date sdcard-update
check_purged "$root"
[ ! -e "$tmp/autopkgtest/installed-programs/runtime/tarvo-sim" ] \
  || fail "the simulator left its runtime folder behind"
echo "purged: nothing left"

# --- the command line alone, as a headless line PC installs it: the
# autopkgtest that does without the window program, in a root without it
root=$tmp/alone
new_root "$root"
dpkg_in "$root" -i "$cli" "$sim"
[ ! -e "$root/usr/bin/sdcard_up_date" ] || fail "the window program came with the command line"
grep -qx 'Tests: command-line' "$src/debian/tests/control" || fail "no autopkgtest of the command line alone"
! grep -qE '(^|[[:space:],])sdcard-up-date(,|[[:space:]]*$)' \
  <<<"$(sed -n '/^Tests: command-line$/,/^$/p' "$src/debian/tests/control")" || fail "the command line's own autopkgtest depends on the window program"
mkdir -p "$tmp/autopkgtest/alone"
(cd "$src" && SDCARD_BIN_DIR=$root/usr/bin SDCARD_DPKG_ADMINDIR=$root/var/lib/dpkg \
   SDCARD_TEST_IMAGES_DIR=$(realpath "$images") AUTOPKGTEST_TMP=$tmp/autopkgtest/alone \
   debian/tests/command-line) || fail "autopkgtest command-line in a root without the window program"
dpkg_in "$root" --purge sdcard-up-date-simulator sdcard-update
check_purged "$root"
echo "the command line alone: installed, tested and purged without the window program"

# --- upgrade from 1.1.0, where one package held both programs
# That release's two packages as dpkg saw them: their control fields and
# every file's path (release-1.1.0/), which is what decides an upgrade
# (Breaks/Replaces, files that move between packages). The files hold
# placeholders; what runs after the upgrade is the new packages' programs.
old_out=$tmp/deb-1.1.0
old_release() {
  local package=$1 staging=$tmp/old-$1 path
  mkdir -p "$staging/DEBIAN"
  sed "s/^Architecture: ARCH\$/Architecture: $arch/" "$src/tests/package/release-1.1.0/$package.control" \
    >"$staging/DEBIAN/control"
  while IFS= read -r path; do
    mkdir -p "$staging$(dirname "$path")"
    printf 'release 1.1.0: %s\n' "$path" >"$staging$path"
    case $path in /usr/bin/*) chmod 755 "$staging$path" ;; esac
  done <"$src/tests/package/release-1.1.0/$package.files"
  mkdir -p "$old_out"
  dpkg-deb --root-owner-group -Zxz --build "$staging" "$old_out/${package}_1.1.0_$arch.deb" >/dev/null \
    || fail "cannot build the 1.1.0 stand-in of $package"
}
old_release sdcard-up-date
old_release sdcard-up-date-simulator
old_main=$old_out/sdcard-up-date_1.1.0_$arch.deb
old_sim=$old_out/sdcard-up-date-simulator_1.1.0_$arch.deb
root=$tmp/upgrade
new_root "$root"
dpkg_in "$root" -i "$old_main" "$old_sim"
[ "$(owner "$root" /usr/bin/sdcard-update)" = sdcard-up-date ] || fail "1.1.0 did not install"
# As apt does it: every new package in one run, and packages that a new one
# breaks are deconfigured until their own new version is in.
dpkg_in "$root" --auto-deconfigure -i "$cli" "$window" "$sim"
for f in /usr/bin/sdcard-update:sdcard-update /usr/share/man/man1/sdcard-update.1.gz:sdcard-update \
         /usr/bin/sdcard_up_date:sdcard-up-date /usr/bin/tarvo-sim:sdcard-up-date-simulator; do
  [ -e "$root${f%%:*}" ] || fail "after the upgrade ${f%%:*} is missing"
  [ "$(owner "$root" "${f%%:*}")" = "${f#*:}" ] || fail "after the upgrade ${f%%:*} is not in ${f#*:}"
done
for p in sdcard-update sdcard-up-date sdcard-up-date-simulator; do
  status=$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f '${Version} ${db:Status-Abbrev}' "$p")
  [ "$status" = "$version ii " ] || fail "after the upgrade $p is '$status'"
done
for program in sdcard-update sdcard_up_date tarvo-sim; do
  [ "$(QT_QPA_PLATFORM=offscreen "$root/usr/bin/$program" --version)" = "$program $version" ] \
    || fail "$program after the upgrade"
done
dpkg_in "$root" --purge sdcard-up-date-simulator sdcard-up-date sdcard-update
check_purged "$root"
echo "upgrade from 1.1.0 (one package for both programs): files move to sdcard-update, purge leaves nothing"
