#!/usr/bin/env bash
# Builds the Debian source package and the binary packages with Debian's own
# tooling (debian/, debhelper, dpkg-buildpackage) from a copy of the source
# tree, so that no build file lands in the sources, then checks them with
# lintian.
# Usage: packaging/build-deb.sh [OUT_DIR]    (default build/deb)
# Writes OUT_DIR/sdcard-update_<version>_<arch>.deb (the command line),
#        OUT_DIR/sdcard-up-date_<version>_<arch>.deb (the window program),
#        OUT_DIR/sdcard-up-date-simulator_<version>_<arch>.deb,
#        OUT_DIR/sdcard-up-date_<version>.dsc and .tar.xz (the source package)
#        and OUT_DIR/sdcard-up-date_<version>_<arch>.changes (all of them)
# SDCARD_FIRMWARE_IMAGES_DIR (absolute) builds in the release images;
# SDCARD_LINTIAN=0 leaves out the lintian check (the package test runs its own).
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
version=$(dpkg-parsechangelog -S Version)
out=$(realpath -m "${1:-$top/build/deb}")
src=$out/sdcard-up-date-$version

# Only what an earlier build left here goes: OUT_DIR may hold other files.
rm -rf "$src" "$out"/sdcard-up*.deb "$out"/sdcard-up-date_* "$out"/build.log
mkdir -p "$src"
# The files git knows (tracked, or new and not ignored); a plain copy of the
# tree without its build folders where there is no git.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
    tar --null -T - -cf - | tar -C "$src" -xf -
else
  tar --exclude='./build' --exclude='./build-*' --exclude='./.git' -cf - . | tar -C "$src" -xf -
fi

if command -v ccache >/dev/null; then
  # debhelper gives the build a HOME of its own: name the cache explicitly.
  CCACHE_DIR=${CCACHE_DIR:-$(ccache -k cache_dir)}
  export CCACHE_DIR CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
fi
export DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:-parallel=2}"
log=$out/build.log
echo "package: building sdcard-up-date $version (log: $log)"
# Source and binaries in one run: the source package is what a distribution
# takes, so it is built and checked like the binaries.
if ! (cd "$src" && dpkg-buildpackage -us -uc) >"$log" 2>&1; then
  tail -40 "$log"
  echo "package: dpkg-buildpackage failed" >&2
  exit 1
fi
rm -rf "$src"

# The debug symbols (-dbgsym) are built too, but are not the product.
mapfile -t debs < <(ls "$out"/*.deb | grep -v -- '-dbgsym_')
changes=$(ls "$out"/sdcard-up-date_"$version"_*.changes)
if [ "${SDCARD_LINTIAN:-1}" != 0 ] && command -v lintian >/dev/null; then
  # The .changes names the source package and every binary one. --pedantic
  # shows every remark; errors and warnings fail the build.
  lintian $([ "$(id -u)" -eq 0 ] && echo --allow-root) --pedantic --fail-on error,warning "$changes"
  echo "package: lintian --pedantic: no errors or warnings"
fi
for deb in "${debs[@]}"; do echo "package: $deb"; done
echo "package: $out/sdcard-up-date_$version.dsc (source)"
