#!/usr/bin/env bash
# Runs one cross-built Windows program under Wine: the emulator of the win64
# presets, so ctest runs the Windows tests like any others.
#   wine-run.sh [--prefix DIR] PROGRAM.exe [ARGS...]
# The Wine prefix is $WINEPREFIX when set, else DIR (the build folder's own),
# made on first use. Wine's debug channels stay quiet unless WINEDEBUG says
# otherwise, and no Mono/Gecko installer is offered.
set -euo pipefail

prefix=""
if [[ "${1:-}" == "--prefix" ]]; then
  prefix=$2
  shift 2
fi
WINEPREFIX=${WINEPREFIX:-${prefix:-${XDG_CACHE_HOME:-$HOME/.cache}/tarnwick-wine}}
export WINEPREFIX=$(realpath -m "$WINEPREFIX")  # Wine takes only an absolute one
export WINEARCH=win64
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
# Wine reads Unix file names in the locale's character set: without a UTF-8
# one a folder with Thai letters cannot be opened at all.
if [[ $(locale charmap 2>/dev/null) != UTF-8 ]]; then
  export LC_ALL=C.UTF-8
fi

wine=""
for w in /usr/lib/wine/wine64 "$(command -v wine64 || true)" "$(command -v wine || true)"; do
  if [[ -n "$w" && -x "$w" ]]; then
    wine=$w
    break
  fi
done
if [[ -z "$wine" ]]; then
  echo "wine-run: no wine64 found (bash scripts/setup-win.sh installs it)" >&2
  exit 127
fi

# Parallel tests share one prefix; the first one makes it, the rest wait.
if [[ ! -f "$WINEPREFIX/.tarnwick-ready" ]]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  exec 9>"$WINEPREFIX.lock"
  flock 9
  if [[ ! -f "$WINEPREFIX/.tarnwick-ready" ]]; then
    "$wine" wineboot --init </dev/null >/dev/null 2>&1 || true
    "${wine%/*}/wineserver" -w 2>/dev/null || wineserver -w 2>/dev/null || true
    if [[ ! -d "$WINEPREFIX/drive_c/windows" ]]; then
      echo "wine-run: could not make the Wine prefix $WINEPREFIX" >&2
      exit 1
    fi
    touch "$WINEPREFIX/.tarnwick-ready"
  fi
  exec 9>&-
fi

exec "$wine" "$@"
