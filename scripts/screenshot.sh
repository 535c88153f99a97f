#!/usr/bin/env bash
# Screenshot of the window program in the internal mode during an update run
# against the simulator, under a virtual X server: docs/screenshot-main.png.
#
#   scripts/screenshot.sh [build dir]      (default: build)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
app="$build/bin/sdcard_up_date"
sim="$build/bin/tarvo-sim"
out="$root/docs/screenshot-main.png"

[ -x "$app" ] || { echo "screenshot: $app not built" >&2; exit 1; }
command -v xvfb-run >/dev/null || { echo "screenshot: xvfb-run missing (package xvfb)" >&2; exit 1; }

work="$(mktemp -d)"
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# The internal mode: the program's own settings file in a private config home.
mkdir -p "$work/config/Halvorn" "$work/runtime"
chmod 700 "$work/runtime"
printf '[General]\nintern=9058\n' > "$work/config/Halvorn/Tarvo.conf"
export XDG_CONFIG_HOME="$work/config"
export XDG_RUNTIME_DIR="$work/runtime"

# The simulator publishes its port under $XDG_RUNTIME_DIR/tarvo-sim, where the
# program's port list finds it. The picture is taken while records are written.
start=""
if [ -x "$sim" ]; then
  "$sim" >"$work/sim.log" 2>&1 &
  sim_pid=$!
  for _ in $(seq 50); do
    compgen -G "$XDG_RUNTIME_DIR/tarvo-sim/*" >/dev/null && break
    sleep 0.1
  done
  start="--start"
else
  echo "screenshot: $sim not built; taking the idle window" >&2
fi

xvfb-run -a -s "-screen 0 800x600x24" \
  "$app" $start --screenshot "$work/shot.png" --delay 3600
cp "$work/shot.png" "$out"
echo "screenshot: $out"
