#!/usr/bin/env bash
# Bounded libFuzzer smoke runs (FUZZ_SECONDS each, default 30) of the HEX
# codec, the firmware file reader and the update procedure fed arbitrary
# replies. Seeds live in tests/fuzz/seeds; new corpus entries go to a temp
# folder, crashes to build-fuzz/crashes.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-30}
# The one clang build of `make test`: warnings are errors here as in the g++
# build, and the session and command-line libraries are compiled too, so a
# construct only g++ accepts is caught. It is also the one build that
# compiles file by file: a file that builds only thanks to another file's
# includes fails here.
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DSDCARD_FUZZ=ON -DSDCARD_BUILD_APP=OFF \
  -DSDCARD_BUILD_TESTS=OFF -DSDCARD_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=(hex_codec firmware_file engine_replies)
cmake --build build-fuzz -j 2 --target "${targets[@]/#/fuzz_}" sdsession sdcli >/dev/null
mkdir -p build-fuzz/crashes
pids=()
# The three run side by side: each has its FUZZ_SECONDS, and the stage
# lasts one of them instead of three.
for t in "${targets[@]}"; do
  corpus=$(mktemp -d)
  (
    status=0
    build-fuzz/bin/fuzz_$t -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=0 -artifact_prefix=build-fuzz/crashes/$t- "$corpus" "tests/fuzz/seeds/$t" \
      >"build-fuzz/$t.log" 2>&1 || status=$?
    rm -rf "$corpus"
    exit "$status"
  ) &
  pids+=($!)
done
passed=0 failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    echo "fuzz $t: $(grep -o 'Done [0-9]* runs' "build-fuzz/$t.log" | tail -1), no crash"
    passed=$((passed + 1))
  else
    echo "fuzz $t: FAILED"; tail -40 "build-fuzz/$t.log"
    failed=$((failed + 1))
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
