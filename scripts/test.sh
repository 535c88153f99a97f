#!/usr/bin/env bash
# Runs every test of the default build (make test builds it first).
set -euo pipefail
cd "$(dirname "$0")/.."
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build --output-on-failure -j 2
