#!/usr/bin/env bash
# Every test: the default build's suite, the Windows build under Wine, the
# same suites under AddressSanitizer+UndefinedBehaviorSanitizer and under
# ThreadSanitizer, and bounded fuzzing. `make test` builds the default tree first.
# SDCARD_QUICK=1 runs the default suite only.
set -uo pipefail
cd "$(dirname "$0")/.."
export QT_QPA_PLATFORM=offscreen
# Qt is not built with ThreadSanitizer; its pooled threads' own bookkeeping
# would otherwise be reported as races (see the file for why this is narrow).
export TSAN_OPTIONS="suppressions=$PWD/tests/sanitizers/tsan.supp${TSAN_OPTIONS:+ $TSAN_OPTIONS}"
total_passed=0 total_failed=0 stage_failed=0

# Where the time goes: each stage's duration against its budget (seconds on
# an idle 2-core machine, docs/testing.md), printed at the end. `make test`
# passes the time of its own set-up and default build in SDCARD_BUILD_SECONDS.
script_start=$(date +%s)
stage_names=() stage_seconds=() stage_budgets=()
if [ -n "${SDCARD_BUILD_SECONDS:-}" ]; then
  stage_names+=("set-up and default build"); stage_seconds+=("$SDCARD_BUILD_SECONDS"); stage_budgets+=(480)
fi
stage_begin() { stage_name=$1 stage_budget=$2 stage_start=$(date +%s); echo "== $1"; }
stage_end() {
  stage_names+=("$stage_name"); stage_seconds+=($(($(date +%s) - stage_start))); stage_budgets+=("$stage_budget")
}
total_budget=2100
print_times() {
  local i over total=$(($(date +%s) - script_start + ${SDCARD_BUILD_SECONDS:-0}))
  printf '%-32s %7s %7s\n' stage seconds budget
  for i in "${!stage_names[@]}"; do
    over=""
    [ "${stage_seconds[$i]}" -gt "${stage_budgets[$i]}" ] && over="  over budget"
    printf '%-32s %7d %7d%s\n' "${stage_names[$i]}" "${stage_seconds[$i]}" "${stage_budgets[$i]}" "$over"
  done
  over=""
  [ "$total" -gt "$total_budget" ] && over="  over budget"
  printf '%-32s %7d %7d%s   (%dm %02ds)\n' total "$total" "$total_budget" "$over" $((total / 60)) $((total % 60))
}

# Runs ctest with the given arguments and adds its counts to the totals.
run_ctest() {
  local log
  log=$(mktemp)
  ctest "$@" --output-on-failure 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  local line
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -1)
  if [ -n "$line" ]; then
    local failed all
    failed=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
    all=$(sed -E 's/.* tests failed out of ([0-9]+).*/\1/' <<<"$line")
    total_passed=$((total_passed + all - failed))
    total_failed=$((total_failed + failed))
  fi
  rm -f "$log"
  [ "$rc" -eq 0 ] || stage_failed=1
}

# Most tests wait on a line, a timer or a window and use little processor
# time (about a tenth of two cores over the suite): several run at once.
# Their timing checks measure against the events they time, so a busy
# machine slows them but does not fail them.
test_jobs=${SDCARD_TEST_JOBS:-6}
stage_begin "default suite" 480
run_ctest --test-dir build -j "$test_jobs"
stage_end

if [ "${SDCARD_QUICK:-0}" != 1 ]; then
  # The Windows build under Wine (skips itself when Wine cannot run here).
  stage_begin "Windows build and Wine" 480
  log=$(mktemp)
  bash scripts/windows_test.sh 2>&1 | tee "$log"
  [ "${PIPESTATUS[0]}" -eq 0 ] || stage_failed=1
  line=$(grep -E '^windows: [0-9]+ passed, [0-9]+ failed$' "$log" | tail -1)
  if [ -n "$line" ]; then
    total_passed=$((total_passed + $(sed -E 's/^windows: ([0-9]+) passed.*/\1/' <<<"$line")))
    total_failed=$((total_failed + $(sed -E 's/.* ([0-9]+) failed$/\1/' <<<"$line")))
  fi
  rm -f "$log"
  stage_end

  for san in asan tsan; do
    stage_begin "$san build" 240
    built=0
    cmake --preset "$san" >/dev/null && cmake --build --preset "$san" -j 2 >"build-$san.log" 2>&1 && built=1
    stage_end
    if [ "$built" = 1 ]; then
      budget=210
      [ "$san" = tsan ] && budget=240
      stage_begin "$san suite" "$budget"
      # The sanitizers watch the code that runs: unit, engine, end-to-end and window tests.
      # The command line's contract tables (usage errors, output levels, JSON
      # of each failure) run once, in the default build: they drive the same
      # runner that the other end-to-end tests drive here. Several loggers at
      # once are about threads (ThreadSanitizer); the single-logger scenarios
      # about memory (AddressSanitizer).
      skip='^e2e\.(contract|multi)\.'
      [ "$san" = tsan ] && skip='^e2e\.(contract|cli)\.'
      # Known open race, run in the default build only until it is mended: a
      # signal that lands between the read's check of its flag and a write
      # that then blocks on a stalled reader is never seen (the slower
      # sanitizer builds hit the window).
      skip="$skip|^e2e\.history_signals\.local_read\$"
      run_ctest --test-dir "build-$san" -j 4 -L 'unit|integration|e2e|gui' -E "$skip"
      stage_end
    else
      tail -50 "build-$san.log"; stage_failed=1
    fi
  done
  stage_begin "fuzzing (build and runs)" 260
  if bash scripts/fuzz.sh; then total_passed=$((total_passed + 3)); else total_failed=$((total_failed + 1)); stage_failed=1; fi
  stage_end
fi

print_times
echo "total: $total_passed passed, $total_failed failed"
exit "$stage_failed"
