#!/usr/bin/env bash
# Sets everything up, builds the program and starts it. Its data files are
# written beside the executable, in build/release/bin/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc 2>/dev/null || echo 4)"
exec build/release/bin/tarnwick "$@"
