#!/usr/bin/env bash
# The main job: a full update of built-in image 2 through sdcard-update against
# the simulated logger on a pseudo-terminal, then a check of the simulated
# flash against the image. DEMO_BAUD=9600 paces the line like a real logger.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=build/bin
tmp=$(mktemp -d)
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then
    kill -TERM "$sim_pid"; wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

"$bin/tarvo-sim" --link "$tmp/port" --flash-out "$tmp/flash.hex" --baud "${DEMO_BAUD:-0}" \
  > "$tmp/sim.out" &
sim_pid=$!
for _ in $(seq 100); do grep -q '^ready' "$tmp/sim.out" 2>/dev/null && break; sleep 0.1; done
grep -q '^ready' "$tmp/sim.out" || { echo "demo: the simulator did not start" >&2; exit 1; }

echo "== Firmware images"
"$bin/sdcard-update" --images
echo
echo "== Update over $tmp/port (simulated TARVO-K4 logger, SD controller F5340 SD / B5)"
start=$(date +%s.%N)
"$bin/sdcard-update" --port "$tmp/port"
end=$(date +%s.%N)

kill -TERM "$sim_pid"; wait "$sim_pid" 2>/dev/null || true; sim_pid=""
image=firmware/images/uFW_SDCARD_V2_10_PF11_PR17_BL2_1.hex
if diff <(grep -v '^:00000001FF' "$image") <(grep -v '^:00000001FF' "$tmp/flash.hex") >/dev/null; then
  printf '== Flash check: the simulated flash equals image 2 (%s records); update took %.1f s\n' \
    "$(grep -c '^:40' "$tmp/flash.hex")" "$(python3 -c "print($end - $start)")"
else
  echo "== Flash check FAILED: the simulated flash differs from image 2" >&2
  exit 1
fi
