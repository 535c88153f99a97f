#!/usr/bin/env bash
# Installs the Debian packages of what is asked for, and nothing more:
#   setup.sh demo           the simulator and the command line (make demo)
#   setup.sh build          every program and the man pages
#   setup.sh test           what the tests run with (sanitizers, fuzzing, Xvfb, the package test,
#                           the Windows cross compiler and Wine, PostgreSQL for the shared history)
#   setup.sh bench          the benchmarks (with PostgreSQL, for the shared history)
#   setup.sh package        the Debian packaging tools (with build: make package)
# Several may be given; no argument means all of them.
# Idempotent: quiet when everything is present; runs apt-get update only when
# something is missing.
set -euo pipefail

DEMO=(build-essential cmake pkg-config python3 libudev-dev libcli11-dev nlohmann-json3-dev libssl-dev
      libpqxx-dev libpq-dev)
BUILD=("${DEMO[@]}" qt6-base-dev qt6-base-dev-tools qt6-svg-dev libgl-dev scdoc dpkg-dev file)
# The Debian packages are built with debhelper and checked with Debian's own tools.
PACKAGE=(debhelper fakeroot lintian appstream desktop-file-utils man-db)
TEST=(googletest libgtest-dev libgmock-dev socat xvfb xauth openbox xdotool x11-utils zsh
      clang libclang-rt-14-dev dpkg-dev file strace udev "${PACKAGE[@]}"
      g++-mingw-w64-x86-64-posix wine64 nsis ccache systemd postgresql)
BENCH=(libbenchmark-dev hyperfine postgresql)

(($#)) || set -- build test bench package
PACKAGES=()
for purpose in "$@"; do
  case "$purpose" in
    demo) PACKAGES+=("${DEMO[@]}") ;;
    build) PACKAGES+=("${BUILD[@]}") ;;
    test) PACKAGES+=("${TEST[@]}") ;;
    bench) PACKAGES+=("${BENCH[@]}") ;;
    package) PACKAGES+=("${PACKAGE[@]}") ;;
    *) echo "setup: unknown purpose '$purpose' (demo, build, test, bench, package)" >&2; exit 2 ;;
  esac
done

missing=()
for p in $(printf '%s\n' "${PACKAGES[@]}" | sort -u); do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
