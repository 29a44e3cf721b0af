#!/usr/bin/env bash
# Builds the Windows package: dist/tarnwick-<version>-win64.zip holds the
# program folder as a user unzips it (the programs, the Tcl/Tk DLLs and their
# script libraries in lib/, the OCR engine in tesseract/ with its English
# data), which is also the archive the update server serves; beside it
# dist/version.json, the manifest that names the archive and its SHA-256.
# The package is checked whole before it is written: every DLL that any
# program or DLL in it imports is in the package or a Windows system DLL.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc 2>/dev/null || echo 4)}
bash scripts/win-deps.sh
prefix=$(bash scripts/win-deps.sh --print-prefix)
cmake --preset win64
cmake --build --preset win64 -j "$jobs"

version=$(sed -n 's/^project(Tarnwick VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
name="tarnwick-$version-win64.zip"
bin=build/win64/bin
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stage=$work/tarnwick
mkdir -p "$stage/tesseract/tessdata"

for exe in tarnwick tarnwick-fish tarnwick-sim label_fails tarnwick-detect; do
  cp "$bin/$exe.exe" "$stage/"
  # Symbols are of no use to the user; without them each program is a few
  # megabytes smaller (the in-process OCR engine is linked into four of them).
  x86_64-w64-mingw32-strip "$stage/$exe.exe"
done
cp "$bin/tcl86.dll" "$bin/tk86.dll" "$stage/"
cp -r "$bin/lib" "$stage/lib"
cp "$prefix/bin/tesseract.exe" "$stage/tesseract/"

# The English language data comes from Debian's own package.
traineddata=/usr/share/tesseract-ocr/5/tessdata/eng.traineddata
if [[ ! -f $traineddata ]]; then
  (cd "$work" && apt-get download tesseract-ocr-eng >/dev/null && dpkg -x tesseract-ocr-eng_*.deb deb)
  traineddata=$(find "$work/deb" -name eng.traineddata | head -n 1)
fi
cp "$traineddata" "$stage/tesseract/tessdata/"
# The command line's TSV output is a configuration file of the engine's data.
mkdir -p "$stage/tesseract/tessdata/configs"
tsv_config=$(dirname "$traineddata")/configs/tsv
if [[ -f $tsv_config ]]; then
  cp "$tsv_config" "$stage/tesseract/tessdata/configs/"
else
  printf 'tessedit_create_tsv 1\n' >"$stage/tesseract/tessdata/configs/tsv"
fi

bash scripts/check-windows-package.sh "$stage"

mkdir -p dist
rm -f "dist/$name"
(cd "$stage" && zip -q -r -X "$OLDPWD/dist/$name" .)
sha=$(sha256sum "dist/$name" | cut -d' ' -f1)
printf '{\n  "version": "%s",\n  "zip": "%s",\n  "sha256": "%s"\n}\n' "$version" "$name" "$sha" \
  >dist/version.json
echo "dist/$name: $(stat -c %s "dist/$name") bytes zipped, $(du -sb "$stage" | cut -f1) bytes in" \
  "$(find "$stage" -type f | wc -l) files unpacked; sha256 $sha"
