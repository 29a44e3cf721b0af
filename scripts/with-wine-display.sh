#!/usr/bin/env bash
# Runs one cross-built Windows test under Wine on a virtual X display of its
# own:  with-wine-display.sh PREFIX PROGRAM.exe [ARGS...]
# The tests that open windows, send keys or hook the keyboard share one Wine
# prefix (PREFIX, kept apart from the other tests' one) and run one at a time
# (a ctest resource lock): a Wine prefix has one window manager state, so two
# of them at once would see each other's windows and keys. The Wine server is
# waited for before the display goes, so the next test starts a fresh one on
# its own display.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
prefix=$1
shift
export WINEPREFIX=$prefix
exec "$here/with-display.sh" bash -c '
  "$0/wine-run.sh" "$@"
  rc=$?
  wineserver -w 2>/dev/null || true
  exit $rc' "$here" "$@"
