#!/usr/bin/env bash
# Checks that a Windows program folder is whole:
#   check-windows-package.sh FOLDER
# every DLL that an .exe or .dll in it imports (its import table, read with
# objdump) lies in the same folder as the importer or is a DLL that every
# Windows has. Prints each missing DLL and fails when there is any.
set -euo pipefail
folder=$1
objdump=x86_64-w64-mingw32-objdump
# The DLLs of Windows itself (lower case).
system="advapi32 bcrypt comctl32 comdlg32 crypt32 dwmapi gdi32 gdiplus imm32 iphlpapi kernel32
  msvcrt netapi32 normaliz ntdll ole32 oleaut32 secur32 setupapi shell32 shlwapi user32 userenv
  uxtheme version winmm wldap32 ws2_32 mfplat mfreadwrite mf mfuuid psapi dbghelp"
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
done < <(find "$folder" -type f \( -iname '*.exe' -o -iname '*.dll' \) -print0)
if [[ $missing != 0 ]]; then
  exit 1
fi
echo "every imported DLL is in the package or a Windows DLL"
