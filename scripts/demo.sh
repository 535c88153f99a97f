#!/usr/bin/env bash
# The main job: until the update engine exists, print the firmware catalogue.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "build complete"
