#!/usr/bin/env bash
# The Windows build under Wine: cross-builds sdcard-update.exe and the unit
# tests (build-windows/), runs the tests, then lets sdcard-update.exe update
# tarvo-sim (from the default build) through a COM port link in a temporary
# Wine prefix. The first cross build takes about 4 minutes on 2 busy cores;
# after it the stage takes 1 to 2 minutes.
# Skips with the reason, and exit status 0, when the cross compiler or Wine
# is missing or Wine cannot start. Last line: "windows: P passed, F failed".
set -uo pipefail
cd "$(dirname "$0")/.."
export WINEDEBUG=-all
passed=0 failed=0

finish() {
  echo "windows: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit
}
skip() {
  echo "windows: skipped: $1"
  finish
}

command -v x86_64-w64-mingw32-g++-posix >/dev/null ||
  skip "no MinGW-w64 cross compiler (scripts/setup.sh installs g++-mingw-w64-x86-64-posix)"
wine=$(command -v wine64 || command -v /usr/lib/wine/wine64 || command -v wine) ||
  skip "wine64 is not installed (scripts/setup.sh installs it)"
[ -x build/bin/tarvo-sim ] || skip "build/bin/tarvo-sim is missing (make build)"

if ! { cmake --preset windows >/dev/null && cmake --build --preset windows -j 2 >build-windows/build.log 2>&1; }; then
  tail -30 build-windows/build.log
  failed=1
  finish
fi

# The window program's code with the Windows compiler and headers. Qt 6 for
# Windows is not packaged here, so the host's Qt headers stand in: this
# checks app/ for POSIX and for Win32 mistakes, not a Windows Qt build.
qt=/usr/include/x86_64-linux-gnu/qt6
if [ -d "$qt/QtWidgets" ]; then
  app_ok=1
  modules=()
  for m in "$qt"/Qt*/; do modules+=("-I$m"); done
  # -Wno-attributes: the host's Qt headers are not made for DLL linkage.
  printf '%s\n' app/*.cpp app/windows/*.cpp |
    xargs -P 2 -n 1 x86_64-w64-mingw32-g++-posix -std=c++20 -fsyntax-only -Wno-attributes -DUNICODE \
      -D_UNICODE -DNOMINMAX -D_POSIX_THREAD_SAFE_FUNCTIONS -I. -Ibuild-windows/generated -Ibuild-windows/host-headers -I"$qt" \
      "${modules[@]}" >build-windows/app-syntax.log 2>&1 || app_ok=0
  if [ "$app_ok" -eq 1 ]; then passed=$((passed + 1)); else failed=$((failed + 1)); grep -A3 error build-windows/app-syntax.log | head -40; fi
  echo "windows: app/ with the Windows compiler (syntax): $([ "$app_ok" -eq 1 ] && echo passed || echo FAILED)"
fi

wineserver=$(command -v wineserver || command -v "$(dirname "$(readlink -f "$wine")")/wineserver" ||
  command -v /usr/lib/wine/wineserver) || skip "wineserver not found beside $wine"
prefix=$(mktemp -d)
trap 'WINEPREFIX="$prefix/unit" "$wineserver" -k 2>/dev/null; rm -rf "$prefix"' EXIT
# One prefix for the unit tests; a first start also tells whether Wine runs here.
export WINEPREFIX="$prefix/unit" WINEDLLOVERRIDES="mscoree,mshtml="
if ! timeout 120 "$wine" wineboot --init </dev/null >"$prefix/wineboot.log" 2>&1; then
  skip "Wine cannot start here ($(tail -1 "$prefix/wineboot.log"))"
fi
for t in engine_tests firmware_tests windows_port_tests; do
  log="$prefix/$t.log"
  timeout 300 "$wine" "build-windows/bin/$t.exe" --gtest_brief=1 </dev/null >"$log" 2>&1
  rc=$?
  ok=$(sed -nE 's/^\[  PASSED  \] ([0-9]+) tests?\..*/\1/p' "$log" | tail -1)
  bad=$(sed -nE 's/^\[  FAILED  \] ([0-9]+) tests?, listed below.*/\1/p' "$log" | tail -1)
  passed=$((passed + ${ok:-0}))
  failed=$((failed + ${bad:-0}))
  if [ "$rc" -ne 0 ]; then
    cat "$log"
    [ -n "$bad" ] || failed=$((failed + 1))  # crashed or hung: no count of its own
  fi
  echo "windows: $t.exe: ${ok:-0} passed, ${bad:-0} failed"
done

# The end-to-end runs make their own prefix with a device map entry.
python3 tests/windows/wine_e2e.py build-windows/bin build/bin firmware/images | tee "$prefix/e2e.log"
rc=${PIPESTATUS[0]}
line=$(grep -E '^wine: [0-9]+ passed, [0-9]+ failed' "$prefix/e2e.log" | tail -1)
if [ "$rc" -eq 77 ]; then
  :  # Wine could not start its second prefix; the reason is printed above
elif [ -n "$line" ]; then
  passed=$((passed + $(sed -E 's/^wine: ([0-9]+) passed.*/\1/' <<<"$line")))
  failed=$((failed + $(sed -E 's/.* ([0-9]+) failed.*/\1/' <<<"$line")))
else
  failed=$((failed + 1))
fi
finish
