#!/usr/bin/env bash
# Screenshots of the window program against the simulator, under a virtual
# X server with a window manager (Xvfb + openbox), at 1.5 times the normal
# size, cropped to the program's windows with their frames:
#   docs/screenshot-normal.png     normal mode: the main window during a run
#   docs/screenshot-internal.png   internal mode: main window and report window,
#                                  the logger identified, the write begun
#   docs/screenshot-internal-result.png  internal mode: the run's end and result
#   docs/screenshot-failure.png    normal mode: the logger unplugged during the
#                                  write, the failure box with its details
#   docs/screenshot-info-logger.png  Info > Logger...: what is attached
# The port is a short link, ~/tarvo (or one in a temporary folder when that
# name is taken).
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

home_link="$HOME/tarvo"

# One picture: the simulator with `sim_args` on a short link, the program in
# `mode` with `app_args`; `drive` (a function) acts as the operator meanwhile.
shoot() {
  local mode="$1" out="$2" sim_args="$3" app_args="$4" drive="$5"
  local work sim_pid app_pid link
  work="$(mktemp -d)"
  mkdir -p "$work/config/Halvorn" "$work/runtime" "$work/state"
  chmod 700 "$work/runtime"
  if [ "$mode" = internal ]; then
    printf '[General]\nintern=9058\n' > "$work/config/Halvorn/Tarvo.conf"
  fi
  export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime" XDG_STATE_HOME="$work/state"
  export QT_SCALE_FACTOR=1.5
  link="$home_link"
  [ -e "$link" ] || [ -L "$link" ] && link="$work/tarvo"

  # The simulator announces its link under $XDG_RUNTIME_DIR/tarvo-sim, where
  # the program's port list finds it; wait for its ready line.
  # shellcheck disable=SC2086
  "$sim" --link "$link" $sim_args >"$work/sim.out" 2>&1 &
  sim_pid=$!
  for _ in $(seq 100); do grep -q '^ready ' "$work/sim.out" && break; sleep 0.05; done
  for _ in $(seq 100); do [ -n "$(ls -A "$work/runtime/tarvo-sim" 2>/dev/null)" ] && break; sleep 0.05; done

  # A picture that never comes must not hang the script.
  # shellcheck disable=SC2086
  timeout 120 "$app" --screenshot "$work/shot.png" $app_args &
  app_pid=$!
  "$drive"
  # Ended mid-run by the picture, the program exits as a cancelled run does (20).
  local status=0
  wait "$app_pid" || status=$?
  if [ "$status" -ne 0 ] && [ "$status" -ne 20 ]; then
    echo "screenshot: sdcard_up_date ended with exit status $status" >&2
    exit 1
  fi
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  cp "$work/shot.png" "$out"
  rm -rf "$work"
  echo "screenshot: $out"
}

nothing() { :; }

# The normal mode asks whether the measurements were saved: Yes.
answer_yes() {
  local box
  box="$(xdotool search --sync --onlyvisible --name '^Confirm$' | head -1)"
  xdotool windowactivate --sync "$box"
  xdotool key Return
}

# The logger is unplugged during the write: the failure box, with what to do.
failure_box() {
  answer_yes
  # The box has the program's title, as the idle main window has: wait for
  # the second such window, then open its details.
  local _
  for _ in $(seq 200); do
    [ "$(xdotool search --onlyvisible --name '^SDCARD Firmware Update V[0-9-]*$' 2>/dev/null | wc -l)" -ge 2 ] && break
    sleep 0.05
  done
  sleep 0.3
  xdotool key Tab space
}

# Info > Logger... from the menu bar (Info is its first menu, Logger... the
# menu's last item).
info_logger() {
  local win
  win="$(xdotool search --sync --onlyvisible --name '^SDCARD Firmware Update' | head -1)"
  xdotool windowactivate --sync "$win"
  sleep 0.5
  xdotool mousemove --window "$win" 20 12 click 1
  sleep 0.5
  xdotool key Up Return
}

shoot normal "$root/docs/screenshot-normal.png" "--baud 9600" "--start --at-progress 40" answer_yes
shoot internal "$root/docs/screenshot-internal.png" "--baud 9600" "--start --at-progress 2" nothing
shoot internal "$root/docs/screenshot-internal-result.png" "" "--start --delay 8000" nothing
shoot normal "$root/docs/screenshot-failure.png" "--baud 9600 --unplug-after 60" "--start --delay 12000" failure_box
shoot normal "$root/docs/screenshot-info-logger.png" "--baud 9600" "--delay 7000" info_logger
