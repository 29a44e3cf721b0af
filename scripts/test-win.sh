#!/usr/bin/env bash
# Builds the Windows version with MinGW-w64 and runs its tests under Wine:
# the libraries come from their cache (scripts/win-deps.sh builds them the
# first time, which takes a while), then the win64-test preset is configured,
# built and tested. Wine draws its windows on a virtual display.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-win.sh
bash scripts/win-deps.sh
jobs=$(nproc 2>/dev/null || echo 4)
cmake --preset win64-test
cmake --build --preset win64-test -j "$jobs"
if [[ -z "${DISPLAY:-}" ]]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24 -dpi 96" ctest --preset win64-test -j "$jobs"
fi
exec ctest --preset win64-test -j "$jobs"
