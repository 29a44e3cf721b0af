#!/usr/bin/env bash
# The Windows package as a user gets it: unpacked into a folder with Thai
# letters in its name, in a Wine prefix of its own made fresh for this run.
#   windows_package_test.sh PACKAGE.zip FISHING_WHEEL_VIDEO.exe [SHOT.png]
# Checks, on the current X display:
#   - tarnwick.exe starts from there and shows its main window (a screenshot
#     of it goes to SHOT.png when given); F9 quits it cleanly, and what it
#     wrote lies in its own folder;
#   - tarnwick-fish.exe replays a short video that lies in that folder, with
#     the letters learnt there;
#   - tarnwick-detect.exe reads a row with the OCR engine of the package
#     (tesseract\tesseract.exe beside it), from an image in that folder.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
zip=$(realpath "$1")
maker=$(realpath "$2")
shot=${3:-}
version=$(sed -n 's/^project(Tarnwick VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
title="Tarnwick v$version"

work=$(mktemp -d)
export WINEPREFIX=$work/wine
wine_pid=""
cleanup() {
  [[ -n $wine_pid ]] && kill "$wine_pid" 2>/dev/null
  wineserver -k 2>/dev/null
  wineserver -w 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failed=0
fail() {
  echo "package test: FAILED: $*" >&2
  failed=1
}
run() { "$root/scripts/wine-run.sh" "$@"; }
# The quit hotkey, as a user presses it: Wine hands keys to its keyboard hook
# while one of its windows has the focus, as the game's would on Windows.
press_quit() {
  local id
  id=$(xdotool search --name "^$title\$" 2>/dev/null | head -n 1)
  [[ -n $id ]] && xdotool windowfocus "$id" 2>/dev/null && sleep 0.3
  xdotool key F9
}
# show_and_quit SHOT OUT [COMMAND PREFIX...]: starts tarnwick.exe from its
# folder (through the prefix, e.g. env or another user), waits for its main
# window, keeps a screenshot in SHOT (when not empty), quits it with F9 and
# checks that it ended by itself with status 0. Its output goes to OUT.
show_and_quit() {
  local shot=$1 out=$2 rc
  shift 2
  (cd "$folder" && "$@" "$root/scripts/wine-run.sh" "$folder/tarnwick.exe" >"$out" 2>&1) &
  wine_pid=$!
  if ! "$root/scripts/wait-for-window.sh" "$title" "$wine_pid" 80; then
    fail "no window titled \"$title\"; the program said: $(cat "$out")"
    return 1
  fi
  echo "package test: window \"$title\" shown"
  sleep 5  # the first drawing and the log's first lines (a fresh prefix builds its font cache)
  if [[ -n $shot ]]; then
    import -window root "$shot" && echo "package test: screenshot $shot"
  fi
  # The quit hotkey first. Wine hands a key to the keyboard hook only while
  # one of its windows has the X focus, which a display without a window
  # manager does not always give: then the window is closed as its close
  # button does (taskkill without /f sends it WM_CLOSE), the same clean quit.
  local how=F9
  press_quit
  for _ in $(seq 1 40); do
    kill -0 "$wine_pid" 2>/dev/null || break
    sleep 0.25
  done
  if kill -0 "$wine_pid" 2>/dev/null; then
    how="its close message"
    "$@" "$root/scripts/wine-run.sh" taskkill /im tarnwick.exe >/dev/null 2>&1
    for _ in $(seq 1 80); do
      kill -0 "$wine_pid" 2>/dev/null || break
      sleep 0.25
    done
  fi
  if kill -0 "$wine_pid" 2>/dev/null; then
    fail "tarnwick.exe quit neither on F9 nor on its close message; it said: $(cat "$out")"
    if [[ -n $shot ]]; then
      import -window root "${shot%.png}-stuck.png" && echo "package test: screenshot ${shot%.png}-stuck.png"
    fi
    return 1
  fi
  echo "package test: tarnwick.exe quit on $how"
  wait "$wine_pid"
  rc=$?
  wine_pid=""
  ((rc == 0)) || { fail "tarnwick.exe quit with status $rc"; return 1; }
}

folder="$work/ผู้ใช้ ทดสอบ/โปรแกรม ทาร์นวิก"
mkdir -p "$folder"
(cd "$folder" && unzip -q "$zip") || { echo "package test: cannot unzip $zip" >&2; exit 1; }
start=$SECONDS
run cmd /c exit >/dev/null 2>&1 || true  # makes the fresh prefix
echo "package test: fresh Wine prefix in $((SECONDS - start))s"
# Wine shows Windows paths to the programs; Z: is the Unix root.
win_folder=$(run winepath -w "$folder" 2>/dev/null | tr -d '\r')

# 1. The windowed program, started from its folder with no setting of ours.
if show_and_quit "$shot" "$work/tarnwick.out" env -u TARNWICK_HOME -u TCL_LIBRARY -u TK_LIBRARY; then
  [[ -f "$folder/settings.json" ]] || fail "no settings.json in the program folder"
  left=$(find "$folder" -name '.*.tmp.*' | head -n 5)
  [[ -z $left ]] || fail "left behind: $left"
fi
wineserver -k 2>/dev/null
wineserver -w 2>/dev/null

# 2. The fishing bot replays a video of that folder with its letters.
video_name="วิดีโอ ทดสอบ.mkv"
if run "$maker" "$win_folder\\$video_name" "$win_folder\\letters" >"$work/maker.out" 2>&1; then
  (cd "$folder" && "$root/scripts/wine-run.sh" "$folder/tarnwick-fish.exe" video "$win_folder\\$video_name") \
    >"$work/fish.out" 2>"$work/fish.err"
  rc=$?
  tr -d '\r' <"$work/fish.out" >"$work/fish.txt"
  ((rc == 0)) || fail "tarnwick-fish.exe video: status $rc: $(cat "$work/fish.err")"
  head -n 1 "$work/fish.txt" | grep -qx "video 640x720 templates=\['K', 'M'\]" ||
    fail "tarnwick-fish.exe video began with: $(head -n 1 "$work/fish.txt")"
  grep -q "PRESS 'K'" "$work/fish.txt" && grep -q "PRESS 'M'" "$work/fish.txt" ||
    fail "tarnwick-fish.exe video pressed neither K nor M: $(cat "$work/fish.txt")"
  [[ $(tail -n 1 "$work/fish.txt") == done ]] || fail "tarnwick-fish.exe video did not end with done"
  ((failed)) || echo "package test: video replayed ($(grep -c PRESS "$work/fish.txt") presses)"
else
  fail "the video could not be written: $(cat "$work/maker.out")"
fi

# 3. The OCR engine of the package reads a row from an image of that folder,
# at the first start in a fresh prefix, as a new user's first read is: every
# letter of the row.
cp "$root/tests/data/wave_rows/plain-first.png" "$folder/แถว.png"
(cd "$folder" && "$root/scripts/wine-run.sh" "$folder/tarnwick-detect.exe" --ocr "$win_folder\\แถว.png") \
  >"$work/detect.out" 2>"$work/detect.err"
rc=$?
line=$(tr -d '\r' <"$work/detect.out")
((rc == 0)) || fail "tarnwick-detect.exe --ocr: status $rc: $(cat "$work/detect.err")"
echo "package test: the OCR read: $line"
read_letters=$(printf '%s' "$line" | sed -n 's/.*"letters": *\[\([^]]*\)\].*/\1/p' | tr -d '" ')
[[ $read_letters == L,L,Y,N,V,L,T ]] || fail "the row LLYNVLT was read as '$read_letters'"
[[ -f "$folder/glyph_templates.npz" ]] || fail "the OCR reads were not learnt into the program folder"

# 4. A program folder the user may not write in (as a non-administrator
# sees one under Program Files): the program says so in its log and runs,
# and the folder is left exactly as it was. Shown as another user, for
# whom the folder (root's) is read-only; Wine ignores the permissions of a
# folder for root, as Windows does for its administrators.
if [[ $(id -u) == 0 ]] && command -v setpriv >/dev/null && id nobody >/dev/null 2>&1; then
  user_home="$work/nobody"
  mkdir -p "$user_home"
  chown nobody "$user_home"
  chmod 755 "$work" "$work/ผู้ใช้ ทดสอบ"
  chmod -R a+rX "$folder"
  before=$(cd "$folder" && find . -printf '%p %s %T@\n' | sort)
  as_user() {
    setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups \
      env -i PATH="$PATH" DISPLAY="$DISPLAY" HOME="$user_home" WINEPREFIX="$user_home/wine" "$@"
  }
  if show_and_quit "${shot:+${shot%.png}-read-only.png}" "$user_home/out.txt" as_user; then
    grep -q "เขียนลงโฟลเดอร์โปรแกรม .* ไม่ได้" "$user_home/out.txt" ||
      fail "no line on the read-only folder: $(cat "$user_home/out.txt")"
    after=$(cd "$folder" && find . -printf '%p %s %T@\n' | sort)
    [[ $before == "$after" ]] || fail "the read-only folder changed: $(diff <(echo "$before") <(echo "$after"))"
    ((failed)) || echo "package test: a read-only program folder is said in the log and left as it was"
  fi
  as_user wineserver -k 2>/dev/null
  as_user wineserver -w 2>/dev/null
else
  echo "package test: the read-only folder is not shown (needs root to run the program as another user)"
fi

if ((failed)); then
  exit 1
fi
echo "package test: passed in $((SECONDS - start))s"
