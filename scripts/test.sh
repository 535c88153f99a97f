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

echo "== default build"
run_ctest --test-dir build -j 2

if [ "${SDCARD_QUICK:-0}" != 1 ]; then
  # The Windows build under Wine (skips itself when Wine cannot run here).
  echo "== Windows build under Wine"
  log=$(mktemp)
  bash scripts/windows_test.sh 2>&1 | tee "$log"
  [ "${PIPESTATUS[0]}" -eq 0 ] || stage_failed=1
  line=$(grep -E '^windows: [0-9]+ passed, [0-9]+ failed$' "$log" | tail -1)
  if [ -n "$line" ]; then
    total_passed=$((total_passed + $(sed -E 's/^windows: ([0-9]+) passed.*/\1/' <<<"$line")))
    total_failed=$((total_failed + $(sed -E 's/.* ([0-9]+) failed$/\1/' <<<"$line")))
  fi
  rm -f "$log"

  for san in asan tsan; do
    echo "== $san build"
    if cmake --preset "$san" >/dev/null && cmake --build --preset "$san" -j 2 >"build-$san.log" 2>&1; then
      # The sanitizers watch the code that runs: unit, engine, end-to-end and window tests.
      # The command line's contract tables (usage errors, output levels, JSON
      # of each failure) run once, in the default build: they drive the same
      # runner that the other end-to-end tests drive here. Several loggers at
      # once are about threads (ThreadSanitizer); the single-logger scenarios
      # about memory (AddressSanitizer).
      skip='^e2e\.(contract|multi)\.'
      [ "$san" = tsan ] && skip='^e2e\.(contract|cli)\.'
      run_ctest --test-dir "build-$san" -j 2 -L 'unit|integration|e2e|gui' -E "$skip"
    else
      tail -50 "build-$san.log"; stage_failed=1
    fi
  done
  echo "== fuzzing"
  if bash scripts/fuzz.sh; then total_passed=$((total_passed + 3)); else total_failed=$((total_failed + 1)); stage_failed=1; fi
fi

echo "total: $total_passed passed, $total_failed failed"
exit "$stage_failed"
