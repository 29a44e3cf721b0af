#!/usr/bin/env bash
# The update of the Windows program end to end under Wine: a loopback HTTPS
# server with the test's own certificate authority serves version.json and
# the archive of a newer program folder; the program (the update path of the
# shell, update_app_win32.cpp) asks, downloads, checks the digest, stages,
# starts the swap script and quits; the script replaces the program folder
# and starts the new version. Once in a plain folder, once in a folder named
# in Thai, and twice refused (a server the program does not trust, a wrong
# digest, an archive redirected to plain http, a manifest over its size cap)
# with nothing changed.
#   win32_update_test.sh PREFIX updater_test_app.exe timeout_standin.exe [FOLDER]
# With FOLDER (an unpacked package of scripts/package-windows.sh, say), its
# files are in the old and in the new program folder too, and only the two
# updates run: for measuring a whole update of the real program folder.
#
# Two things of Windows that Wine lacks are supplied for this test only:
# - "timeout": Wine has no such command, so the script's two-second wait
#   would not happen. A stand-in that waits as timeout does is put on the
#   path of this test's programs (WINEPATH); the script is the program's own.
# - the script read as UTF-8: Wine's cmd decodes a batch file in the OEM
#   code page of the locale whatever "chcp 65001" says (on Windows the line
#   switches the console, and with it how the following lines are read).
#   The Thai case runs Wine in a locale that has no code page of its own,
#   which Wine gives UTF-8 as its OEM code page, so cmd reads the script as
#   the program wrote it. The locale is made from the system's locale
#   sources (the "locales" package) into a folder beside the prefix.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
scripts=$(cd "$here/../../scripts" && pwd)
export WINEPREFIX=$(realpath -m "$1")
app=$2
standin=$3
payload=${4:-}
for tool in python3 openssl localedef; do
  command -v "$tool" >/dev/null || { echo "missing $tool (bash scripts/setup-win.sh installs it)" >&2; exit 1; }
done

work=$(mktemp -d /tmp/tw-update.XXXXXX)
server_pid=""
cleanup() {
  [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null
  wineserver -k 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
winpath() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }

# The locale whose OEM code page is UTF-8 under Wine, made once.
locales=$WINEPREFIX.locales
if [[ ! -d "$locales/hi_IN.UTF-8" ]]; then
  mkdir -p "$locales"
  if ! localedef -i hi_IN -f UTF-8 "$locales/hi_IN.UTF-8" 2>"$work/localedef.txt"; then
    echo "cannot make the hi_IN.UTF-8 locale (the locales package):" >&2
    cat "$work/localedef.txt" >&2
    exit 1
  fi
fi

# The authority, the server's certificate for localhost, and an authority
# the program is not given.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/ca.key" -out "$work/ca.pem" -days 2 \
  -subj "/CN=Tarnwick update test CA" -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout "$work/server.key" -out "$work/server.csr" -subj "/CN=localhost" \
  2>/dev/null
printf 'subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\n' >"$work/ext.cnf"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial \
  -out "$work/server.pem" -days 2 -extfile "$work/ext.cnf" 2>/dev/null
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/other.key" -out "$work/other.pem" -days 2 \
  -subj "/CN=Someone else" 2>/dev/null

# The new version: the same program with bytes of its own at its end (so the
# program file is seen replaced), version 2.0.0, a new file in a Thai folder,
# and a settings file of the maker's, which must not replace the user's.
pkg=$work/pkg
mkdir -p "$pkg/lib/ภาษา"
[[ -z "$payload" ]] || cp -r "$payload/." "$pkg/"
cp "$app" "$pkg/updater_test_app.exe"
printf 'new-version-2.0.0' >>"$pkg/updater_test_app.exe"
printf '2.0.0\n' >"$pkg/version.txt"
printf 'ใหม่' >"$pkg/lib/ภาษา/ข้อความ.txt"
printf 'new' >"$pkg/new.dll"
printf '{"maker": true}' >"$pkg/settings.json"
srv=$work/srv
mkdir -p "$srv/bad"
python3 - "$pkg" "$srv/tarnwick-2.0.0-win64.zip" <<'PY'
import os, sys, zipfile
src, out = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
    for folder, dirs, files in sorted(os.walk(src)):
        for name in sorted(dirs + files):
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, src)
            z.write(path, rel + "/" if os.path.isdir(path) else rel)
PY
sha=$(sha256sum "$srv/tarnwick-2.0.0-win64.zip" | cut -d' ' -f1)
manifest() {
  printf '{"version": "2.0.0", "notes": "ทดสอบ", "zip": "%s", "sha256": "%s", "delete": ["old.dll", "..\\\\evil.txt"]}' "$1" "$2"
}
manifest tarnwick-2.0.0-win64.zip "$sha" >"$srv/version.json"
cp "$srv/tarnwick-2.0.0-win64.zip" "$srv/bad/"
manifest tarnwick-2.0.0-win64.zip "$(printf '%064d' 0)" >"$srv/bad/version.json"
mkdir -p "$srv/redir" "$srv/big"
manifest tohttp.zip "$sha" >"$srv/redir/version.json"
# A well-formed manifest of 2 MB: its notes take it past the 1 MB cap.
python3 -c 'import json, sys; json.dump({"version": "2.0.0", "notes": "x" * (2 << 20), "zip": "tarnwick-2.0.0-win64.zip", "sha256": sys.argv[1]}, sys.stdout)' \
  "$sha" >"$srv/big/version.json"

python3 "$here/https_server.py" "$srv" "$work/server.pem" "$work/server.key" "$work/requests.txt" \
  >"$work/port.txt" 2>"$work/server.txt" &
server_pid=$!
for _ in $(seq 1 50); do
  [[ -s "$work/port.txt" ]] && break
  sleep 0.1
done
port=$(head -1 "$work/port.txt")
[[ -n "$port" ]] || { echo "the test server did not start:" >&2; cat "$work/server.txt" >&2; exit 1; }

mkdir -p "$work/bin"
cp "$standin" "$work/bin/timeout.exe"
"$scripts/wine-run.sh" cmd /c exit >/dev/null 2>&1  # the prefix, made once
temp_root=$(find "$WINEPREFIX/drive_c/users" -maxdepth 4 -type d -name Temp | head -1)

install_old() {
  mkdir -p "$1"
  [[ -z "$payload" ]] || cp -r "$payload/." "$1/"
  cp "$app" "$1/updater_test_app.exe"
  printf '1.0.0\n' >"$1/version.txt"
  printf 'old' >"$1/old.dll"
  printf 'keep' >"$1/keep.txt"
  printf '{"mine": 1}' >"$1/settings.json"
}

# Runs the old program of folder $1 against base URL $2 with authority $3,
# in the environment given after them; its lines go to $work/log.txt.
run_program() {
  local dir=$1 url=$2 ca=$3
  shift 3
  rm -f "$work/log.txt"
  rm -rf "$temp_root"/quorvane_upd_* "$temp_root/quorvane_apply_update.bat"
  env "$@" WINEPATH="$(winpath "$work/bin")" UPDATE_TEST_URL="$url" UPDATE_TEST_CA="$(winpath "$ca")" \
    UPDATE_TEST_LOG="$(winpath "$work/log.txt")" "$scripts/wine-run.sh" "$dir/updater_test_app.exe" \
    >"$work/wine.txt" 2>&1
}

has_line() { grep -qF -- "$1" "$work/log.txt"; }
expect_line() { has_line "$1" || fail "$2: no line \"$1\""; }
show_log() { echo "--- the program's lines ($1):" >&2; cat "$work/log.txt" >&2; }

check_updated() {
  local name=$1 dir=$2 t0=$3
  local winexe
  winexe=$(winpath "$dir/updater_test_app.exe")
  for _ in $(seq 1 600); do
    has_line "end v2.0.0" && break
    sleep 0.1
  done
  local t1
  t1=$(date +%s.%N)
  local before=$failures
  expect_line "start v1.0.0 $winexe" "$name"
  expect_line "asked มีอัปเดตใหม่" "$name"
  expect_line "log กำลังดาวน์โหลด tarnwick-2.0.0-win64.zip ..." "$name"
  expect_line "log ตรวจ SHA-256 ผ่าน" "$name"
  expect_line "log ไม่ลบรายการที่ไม่ปลอดภัยหรือเป็นข้อมูลผู้ใช้: ..\\x5cevil.txt" "$name"
  expect_line "log เก็บข้อมูลผู้ใช้ไว้ ไม่ติดตั้งไฟล์นี้จากอัปเดต: settings.json" "$name"
  expect_line "log เตรียมติดตั้งอัปเดตแล้ว — โปรแกรมจะปิดและเปิดใหม่อัตโนมัติ" "$name"
  expect_line "quit" "$name"
  expect_line "start v2.0.0 $winexe" "$name"
  expect_line "info box อัปเดตแล้ว: ใช้เวอร์ชันล่าสุดอยู่แล้ว (v2.0.0)" "$name"
  cmp -s "$dir/updater_test_app.exe" "$pkg/updater_test_app.exe" || fail "$name: the program file was not replaced"
  [[ "$(cat "$dir/version.txt")" == "2.0.0" ]] || fail "$name: version.txt is $(cat "$dir/version.txt")"
  [[ "$(cat "$dir/lib/ภาษา/ข้อความ.txt" 2>/dev/null)" == "ใหม่" ]] || fail "$name: the new Thai file is missing"
  [[ -f "$dir/new.dll" ]] || fail "$name: new.dll missing"
  [[ ! -e "$dir/old.dll" ]] || fail "$name: old.dll not deleted"
  [[ "$(cat "$dir/keep.txt")" == "keep" ]] || fail "$name: keep.txt changed"
  [[ "$(cat "$dir/settings.json")" == '{"mine": 1}' ]] || fail "$name: the user's settings were replaced"
  [[ -z "$(ls "$temp_root" | grep quorvane_)" ]] || fail "$name: left in the temporary folder: $(ls "$temp_root")"
  # The script's wait: the new version starts two seconds after the quit at
  # the earliest, once the old one has gone.
  local quit start
  quit=$(grep -F " quit" "$work/log.txt" | cut -d' ' -f1)
  start=$(grep -F "start v2.0.0" "$work/log.txt" | cut -d' ' -f1)
  python3 -c "import sys; from datetime import datetime as d; f='%H:%M:%S.%f'; \
sys.exit(0 if (d.strptime(sys.argv[2], f) - d.strptime(sys.argv[1], f)).total_seconds() >= 2 else 1)" \
    "${quit:-0:0:0.0}" "${start:-0:0:0.0}" || fail "$name: the new version started before the two-second wait ended"
  [[ $failures == "$before" ]] || show_log "$name"
  printf '%s: updated in %.1f s (program started to new version done; quit %s, new version %s)\n' \
    "$name" "$(python3 -c 'import sys; print(float(sys.argv[2]) - float(sys.argv[1]))' "$t0" "$t1")" "$quit" "$start"
}

check_refused() {
  local name=$1 dir=$2 line=$3
  local before=$failures
  expect_line "$line" "$name"
  expect_line "end v1.0.0" "$name"
  has_line "quit" && fail "$name: the program quit"
  has_line "start v2.0.0" && fail "$name: a new version started"
  [[ "$(cat "$dir/version.txt")" == "1.0.0" && -f "$dir/old.dll" ]] || fail "$name: the program folder changed"
  cmp -s "$dir/updater_test_app.exe" "$app" || fail "$name: the program file changed"
  [[ ! -e "$temp_root/quorvane_apply_update.bat" ]] || fail "$name: a swap script was written"
  [[ $failures == "$before" ]] || show_log "$name"
  echo "$name: refused, nothing changed"
}

base=https://localhost:$port

plain="$work/Program Files (x86)/Tarnwick"
install_old "$plain"
t0=$(date +%s.%N)
run_program "$plain" "$base" "$work/ca.pem" LC_ALL=C.UTF-8
check_updated "plain folder" "$plain" "$t0"
grep -qx "/version.json Quorvane" "$work/requests.txt" || fail "no manifest request with the product's User-Agent"
grep -qx "/tarnwick-2.0.0-win64.zip Quorvane" "$work/requests.txt" || fail "no archive request with the product's User-Agent"

thai="$work/ผู้ใช้ ทดสอบ/โปรแกรม ตาร์นวิก"
install_old "$thai"
t0=$(date +%s.%N)
run_program "$thai" "$base" "$work/ca.pem" LOCPATH="$locales" LC_ALL=hi_IN.UTF-8
check_updated "Thai folder" "$thai" "$t0"

if [[ -n "$payload" ]]; then
  [[ $failures == 0 ]] || exit 1
  echo "all update checks passed ($(du -sh "$pkg" | cut -f1) folder, archive of $(stat -c %s "$srv/tarnwick-2.0.0-win64.zip") bytes)"
  exit 0
fi

untrusting="$work/untrusting"
install_old "$untrusting"
run_program "$untrusting" "$base" "$work/other.pem" LC_ALL=C.UTF-8
check_refused "untrusted server" "$untrusting" "error box ตรวจอัปเดตไม่สำเร็จ: เชื่อมต่อ server ไม่ได้ หรือลิงก์ไม่ถูกต้อง"

bad="$work/bad digest"
install_old "$bad"
run_program "$bad" "$base/bad" "$work/ca.pem" LC_ALL=C.UTF-8
check_refused "wrong digest" "$bad" "error box อัปเดตไม่สำเร็จ: ตรวจ SHA-256 ไม่ตรง — ไฟล์อาจเสียหรือถูกแก้ ยกเลิก"
# A failed apply leaves its temporary folder, without what it fetched.
leftover=$(find "$temp_root" -maxdepth 1 -name 'quorvane_upd_*' | head -1)
[[ -n "$leftover" && -z "$(ls -A "$leftover")" ]] || fail "wrong digest: the temporary update folder is not left empty"

redirected="$work/redirected"
install_old "$redirected"
run_program "$redirected" "$base/redir" "$work/ca.pem" LC_ALL=C.UTF-8
check_refused "archive redirected to http" "$redirected" "error box อัปเดตไม่สำเร็จ: ดาวน์โหลดไม่สำเร็จ: "
grep -qx "/redir/tohttp.zip Quorvane" "$work/requests.txt" || fail "archive redirected to http: never asked for"
! grep -q "^http:" "$work/requests.txt" || fail "archive redirected to http: the plain-http address was fetched"

big="$work/big manifest"
install_old "$big"
run_program "$big" "$base/big" "$work/ca.pem" LC_ALL=C.UTF-8
check_refused "manifest over its cap" "$big" "error box ตรวจอัปเดตไม่สำเร็จ: เชื่อมต่อ server ไม่ได้ หรือลิงก์ไม่ถูกต้อง"
grep -qx "/big/version.json Quorvane" "$work/requests.txt" || fail "manifest over its cap: never asked for"

if [[ $failures != 0 ]]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all update checks passed"
