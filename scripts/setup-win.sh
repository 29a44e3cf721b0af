#!/usr/bin/env bash
# Installs the Debian packages the Windows build needs: the MinGW-w64 cross
# compilers (POSIX thread model), Wine to run the cross-built tests, and the
# tools scripts/win-deps.sh needs to fetch and build the libraries from
# Debian's source packages (tclsh runs Tcl's and Tk's install steps). The
# update test under Wine needs openssl (its certificates), python3 (its
# server) and the locale sources of "locales" (see tests/updater/win32_update_test.sh).
set -euo pipefail
exec bash "$(dirname "$0")/setup.sh" \
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools \
  binutils-mingw-w64-x86-64 \
  wine64 wine \
  dpkg-dev make autoconf automake libtool nasm xz-utils patch tcl \
  cmake ninja-build pkg-config python3 openssl locales \
  xvfb xauth x11-utils xdotool zip unzip
