#!/usr/bin/env bash
# The Windows program under Wine: its main window appears, drawn by the Tk
# beside it with the Tcl and Tk libraries of its own folder, even when the
# environment points Tcl elsewhere.
#   win32_window_test.sh PREFIX tarnwick.exe "WINDOW TITLE"
# Runs on a display of its own (scripts/with-display.sh).
set -uo pipefail
here=$(cd "$(dirname "$0")/../../scripts" && pwd)
export WINEPREFIX=$1
exe=$2
title=$3
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export TARNWICK_HOME=$home
export TCL_LIBRARY=/nonexistent/tcl TK_LIBRARY=/nonexistent/tk
"$here/wine-run.sh" "$exe" >"$home/out.txt" 2>&1 &
pid=$!
found=0
"$here/wait-for-window.sh" "$title" "$pid" && found=1
kill "$pid" 2>/dev/null
wineserver -k 2>/dev/null
wait "$pid" 2>/dev/null
if [[ $found != 1 ]]; then
  echo "no window titled \"$title\"; the program said:" >&2
  cat "$home/out.txt" >&2
  exit 1
fi
echo "window \"$title\" shown"
