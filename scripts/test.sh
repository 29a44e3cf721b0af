#!/usr/bin/env bash
# Sets everything up, builds with warnings as errors and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc 2>/dev/null || echo 4)
cmake --preset ci
cmake --build --preset ci -j "$jobs"
# Tests that need a screen start a virtual display of their own for each test
# process; the outer one only serves anything that asks for $DISPLAY directly.
if [[ -z "${DISPLAY:-}" ]]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24 -dpi 96" ctest --preset ci -j "$jobs"
fi
exec ctest --preset ci -j "$jobs"
