#!/usr/bin/env bash
# Checks that a Windows program folder is whole and tells nothing of the
# machine that built it:
#   check-windows-package.sh FOLDER
# every DLL that an .exe or .dll in it imports (its import table, read with
# objdump) lies in the same folder as the importer or is a DLL that every
# Windows has; and no string of an .exe or .dll (narrow or UTF-16) holds a
# folder of this machine: the checkout, the library cache or the home folder.
# Prints each finding and fails when there is any.
set -euo pipefail
folder=$1
objdump=x86_64-w64-mingw32-objdump
strings=x86_64-w64-mingw32-strings
# The DLLs of Windows itself (lower case).
system="advapi32 bcrypt comctl32 comdlg32 crypt32 dwmapi gdi32 gdiplus imm32 iphlpapi kernel32
  msvcrt netapi32 normaliz ntdll ole32 oleaut32 secur32 setupapi shell32 shlwapi user32 userenv
  uxtheme version winmm wldap32 ws2_32 mfplat mfreadwrite mf mfuuid psapi dbghelp"
root=$(cd "$(dirname "$0")/.." && pwd)
cache=${XDG_CACHE_HOME:-$HOME/.cache}
missing=0
while IFS= read -r -d '' file; do
  dir=$(dirname "$file")
  while read -r dll; do
    lower=${dll,,}
    base=${lower%.dll}
    [[ " ${system//$'\n'/ } " == *" $base "* || $lower == api-ms-win-* ]] && continue
    if ! find "$dir" -maxdepth 1 -iname "$dll" | grep -q .; then
      echo "missing: ${file#"$folder"/} imports $dll" >&2
      missing=1
    fi
  done < <("$objdump" -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p')
  found=$({ "$strings" -a -n 6 "$file"; "$strings" -a -n 6 -e l "$file"; } |
    grep -F -e "$root/" -e "$cache/" -e "${HOME%/}/" | sort -u | head -n 5 || true)
  if [[ -n $found ]]; then
    echo "build path: ${file#"$folder"/} holds:" >&2
    sed 's/^/    /' <<<"$found" >&2
    missing=1
  fi
done < <(find "$folder" -type f \( -iname '*.exe' -o -iname '*.dll' \) -print0)
if [[ $missing != 0 ]]; then
  exit 1
fi
echo "every imported DLL is in the package or a Windows DLL; no string holds a folder of this machine"
