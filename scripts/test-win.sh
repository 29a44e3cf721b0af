#!/usr/bin/env bash
# Builds the Windows version with MinGW-w64 and runs its tests under Wine:
# the libraries come from their cache (scripts/win-deps.sh builds them the
# first time, which takes a while), then the win64-test preset is configured,
# built and tested, and last the package is built and tried as a user gets it.
# Wine draws its windows on a virtual display.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-win.sh
bash scripts/win-deps.sh
jobs=$(nproc 2>/dev/null || echo 4)
cmake --preset win64-test
cmake --build --preset win64-test -j "$jobs"
if [[ -z "${DISPLAY:-}" ]]; then
  xvfb-run -a -s "-screen 0 1920x1080x24 -dpi 96" ctest --preset win64-test -j "$jobs"
else
  ctest --preset win64-test -j "$jobs"
fi

# The package as a user gets it: built and checked whole (scripts/package-
# windows.sh), then unpacked into a folder with Thai letters in a fresh Wine
# prefix and started there (TARNWICK_SHOT keeps its screenshot).
JOBS=$jobs bash scripts/package-windows.sh
version=$(sed -n 's/^project(Tarnwick VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
bash scripts/with-display.sh bash tests/package/windows_package_test.sh "dist/tarnwick-$version-win64.zip" \
  build/win64-test/bin/fishing_wheel_video.exe "${TARNWICK_SHOT:+${TARNWICK_SHOT%.png}-package.png}"
