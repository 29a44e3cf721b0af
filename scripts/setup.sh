#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need
# (or, given package names, those packages instead).
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

PACKAGES=(
  g++ cmake ninja-build pkg-config
  clang-14 libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  tcl8.6-dev tk8.6-dev
  libopencv-dev
  tesseract-ocr tesseract-ocr-eng
  libfreetype-dev
  libcurl4-openssl-dev libssl-dev openssl libzip-dev nlohmann-json3-dev
  libx11-dev libxext-dev libxrandr-dev libxtst-dev libxi-dev libxfixes-dev
  xvfb xauth x11-xkb-utils x11-utils xdotool
  python3 python3-numpy
  fonts-dejavu-core fonts-liberation2 fonts-crosextra-carlito fonts-opendin
  fonts-open-sans fonts-wine fonts-thai-tlwg fonts-freefont-ttf
)

if (($# > 0)); then
  PACKAGES=("$@")
fi

missing=()
for p in "${PACKAGES[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

SUDO=()
if [[ $(id -u) -ne 0 ]]; then
  SUDO=(sudo)
fi
echo "setup: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -q
"${SUDO[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
