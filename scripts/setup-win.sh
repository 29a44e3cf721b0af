#!/usr/bin/env bash
# Installs the Debian packages the Windows build needs: the MinGW-w64 cross
# compilers (POSIX thread model), Wine to run the cross-built tests, and the
# tools scripts/win-deps.sh needs to fetch and build the libraries from
# Debian's source packages. Idempotent like scripts/setup.sh.
set -euo pipefail

PACKAGES=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools
  binutils-mingw-w64-x86-64
  wine64 wine
  dpkg-dev make autoconf automake libtool nasm xz-utils patch tcl
  cmake ninja-build pkg-config python3
  xvfb xauth
)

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
echo "setup-win: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -q
"${SUDO[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
