#!/usr/bin/env bash
# Runs one command on a virtual X display of its own, so tests that grab keys,
# send keys or read the screen never meet each other. Xvfb picks a free display
# number itself (-displayfd), which avoids the race of guessing one. -noreset
# keeps the server (and the keyboard layout a test set) as it is when a test's
# last connection closes; otherwise the next connection can be refused while
# the server resets.
set -uo pipefail
fdfile=$(mktemp)
Xvfb -displayfd 3 -screen 0 1920x1080x24 -dpi 96 -nolisten tcp -noreset 3>"$fdfile" 2>/dev/null &
xpid=$!
for _ in $(seq 1 200); do
  [[ -s "$fdfile" ]] && break
  sleep 0.05
done
if [[ ! -s "$fdfile" ]]; then
  echo "with-display: Xvfb did not start" >&2
  kill "$xpid" 2>/dev/null
  rm -f "$fdfile"
  exit 1
fi
export DISPLAY=":$(tr -d '\n' <"$fdfile")"
rm -f "$fdfile"
"$@"
rc=$?
kill "$xpid" 2>/dev/null
wait "$xpid" 2>/dev/null
exit $rc
