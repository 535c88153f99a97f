#!/usr/bin/env bash
# Screenshots of the window program during an update run against the
# simulator, under a virtual X server with a window manager (Xvfb + openbox),
# cropped to the program's windows with their frames:
#   docs/screenshot-normal.png     normal mode: the main window
#   docs/screenshot-internal.png   internal mode: main window and report window
#
#   scripts/screenshot.sh [build dir]      (default: build)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
app="$build/bin/sdcard_up_date"
sim="$build/bin/tarvo-sim"

for program in "$app" "$sim"; do
  [ -x "$program" ] || { echo "screenshot: $program not built" >&2; exit 1; }
done
for tool in Xvfb openbox xdotool; do
  command -v "$tool" >/dev/null || { echo "screenshot: $tool missing (scripts/setup.sh)" >&2; exit 1; }
done

# The X server and the window manager live as long as this script.
if [ -z "${SCREENSHOT_DISPLAY_READY:-}" ]; then
  exec env SCREENSHOT_DISPLAY_READY=1 python3 "$root/tests/x11/x11_session.py" -- bash "$0" "$build"
fi

# One run: the simulator paced like a real logger (9600 baud), the program in
# the given mode pressing Update itself, the picture once the progress passes
# 40 %.
shoot() {
  local mode="$1" out="$2"
  local work sim_pid app_pid
  work="$(mktemp -d)"
  mkdir -p "$work/config/Halvorn" "$work/runtime"
  chmod 700 "$work/runtime"
  if [ "$mode" = internal ]; then
    printf '[General]\nintern=9058\n' > "$work/config/Halvorn/Tarvo.conf"
  fi
  export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime"

  # The simulator publishes its port under $XDG_RUNTIME_DIR/tarvo-sim, where
  # the program's port list finds it; wait for its ready line.
  "$sim" --baud 9600 >"$work/sim.out" 2>&1 &
  sim_pid=$!
  for _ in $(seq 100); do grep -q '^ready ' "$work/sim.out" && break; sleep 0.05; done

  # A run that never reaches 40 % must not hang the script.
  timeout 120 "$app" --start --screenshot "$work/shot.png" --at-progress 40 &
  app_pid=$!
  if [ "$mode" = normal ]; then
    # The normal mode asks whether the measurements were saved: Yes.
    local box
    box="$(xdotool search --sync --onlyvisible --name '^Confirm$' | head -1)"
    xdotool windowactivate --sync "$box"
    xdotool key Return
  fi
  wait "$app_pid"
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  cp "$work/shot.png" "$out"
  rm -rf "$work"
  echo "screenshot: $out"
}

shoot normal "$root/docs/screenshot-normal.png"
shoot internal "$root/docs/screenshot-internal.png"
