#!/usr/bin/env bash
# Waits until a window of that title is on the X display:
#   wait-for-window.sh "TITLE" PID [SECONDS]
# Succeeds once it is there; fails when PID (the program that should show it)
# ends first or SECONDS (60) go by.
set -uo pipefail
title=$1
pid=$2
limit=${3:-60}
for _ in $(seq 1 $((limit * 2))); do
  xwininfo -root -tree 2>/dev/null | grep -qF "\"$title\"" && exit 0
  kill -0 "$pid" 2>/dev/null || exit 1
  sleep 0.5
done
exit 1
