#!/usr/bin/env bash
# Installs the Debian packages of what is asked for, and nothing more:
#   setup.sh demo           the simulator and the command line (make demo)
#   setup.sh build          every program, the man pages and the Debian package
#   setup.sh test           what the tests run with (sanitizers, fuzzing, Xvfb)
#   setup.sh bench          the benchmarks
# Several may be given; no argument means all of them.
# Idempotent: quiet when everything is present; runs apt-get update only when
# something is missing.
set -euo pipefail

DEMO=(build-essential cmake pkg-config python3 libudev-dev libcli11-dev nlohmann-json3-dev libssl-dev)
BUILD=("${DEMO[@]}" qt6-base-dev qt6-base-dev-tools qt6-svg-dev libgl-dev help2man dpkg-dev file)
TEST=(googletest libgtest-dev libgmock-dev socat xvfb xauth openbox xdotool x11-utils
      clang libclang-rt-14-dev dpkg-dev file strace)
BENCH=(libbenchmark-dev hyperfine)

(($#)) || set -- build test bench
PACKAGES=()
for purpose in "$@"; do
  case "$purpose" in
    demo) PACKAGES+=("${DEMO[@]}") ;;
    build) PACKAGES+=("${BUILD[@]}") ;;
    test) PACKAGES+=("${TEST[@]}") ;;
    bench) PACKAGES+=("${BENCH[@]}") ;;
    *) echo "setup: unknown purpose '$purpose' (demo, build, test, bench)" >&2; exit 2 ;;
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
