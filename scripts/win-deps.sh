#!/usr/bin/env bash
# Cross-builds the libraries of the Windows build from the source packages of
# the Debian release this machine runs, fetched with `apt-get source` through
# a source list made from the machine's own Debian entries. Everything lands
# in one prefix outside the checkout, keyed by this script, its patches
# (scripts/win-deps/) and the toolchain file, so a finished prefix is reused
# until one of them changes:
#   ${XDG_CACHE_HOME:-$HOME/.cache}/tarnwick-win-deps/<key>
# (the environment variable TARNWICK_WIN_DEPS names another folder).
#
#   bash scripts/win-deps.sh                 build what is missing
#   bash scripts/win-deps.sh --print-prefix  print the prefix and stop
#   bash scripts/win-deps.sh --keep-work     keep sources and build trees
#
# TARNWICK_WIN_DEPS_JOBS sets the build parallelism (default: nproc).
# Each library is built once and stamped; a run that stops half-way goes on
# with the next library the next time.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)

print_prefix=0
keep_work=0
for arg in "$@"; do
  case $arg in
    --print-prefix) print_prefix=1 ;;
    --keep-work) keep_work=1 ;;
    -h | --help)
      sed -n '2,/^set -euo/p' "$0" | grep '^#' | sed 's/^# \{0,1\}//'
      exit 0
      ;;
    *)
      echo "win-deps: unknown argument '$arg' (see --help)" >&2
      exit 2
      ;;
  esac
done

# The key covers this script, every patch and the toolchain file the builds
# use; cmake/WinDepsPrefix.cmake computes the same one, so the toolchain finds
# the prefix by itself.
key=$(
  cd "$here"
  {
    sha256sum win-deps.sh
    if [[ -d win-deps ]]; then
      find win-deps -type f | LC_ALL=C sort | xargs -r sha256sum
    fi
    sha256sum ../cmake/mingw-w64.cmake
  } | sha256sum | cut -c1-16
)
cache_root=${XDG_CACHE_HOME:-$HOME/.cache}/tarnwick-win-deps
prefix=${TARNWICK_WIN_DEPS:-$cache_root/$key}

if ((print_prefix)); then
  echo "$prefix"
  exit 0
fi
if [[ -f "$prefix/.complete" ]]; then
  echo "win-deps: $prefix is complete"
  exit 0
fi

die() {
  echo "win-deps: $*" >&2
  exit 1
}

bash "$here/setup-win.sh"

mkdir -p "$prefix/.stamps"
exec 8>"$prefix/.lock"
flock -n 8 || {
  echo "win-deps: another run is building $prefix; waiting for it" >&2
  flock 8
}
if [[ -f "$prefix/.complete" ]]; then
  echo "win-deps: $prefix is complete"
  exit 0
fi

jobs=${TARNWICK_WIN_DEPS_JOBS:-$(nproc 2>/dev/null || echo 4)}
work="$prefix.work"
mkdir -p "$work/logs" "$work/src" "$work/build"

host=x86_64-w64-mingw32
export CC=$host-gcc-posix CXX=$host-g++-posix
export AR=$host-ar RANLIB=$host-ranlib STRIP=$host-strip WINDRES=$host-windres RC=$host-windres
export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig:$prefix/share/pkgconfig" PKG_CONFIG_PATH=""
# No path of this machine goes into the libraries: the names that __FILE__
# gives the library sources' assertions are taken relative to the source,
# build and install folders (the trailing slashes keep the prefix from
# matching its own work folder).
map_flags="-ffile-prefix-map=$prefix/= -ffile-prefix-map=$work/src/= -ffile-prefix-map=$work/build/="
for tool in "$CC" "$CXX" "$AR" "$WINDRES" dpkg-source apt-get cmake ninja make nasm; do
  command -v "$tool" >/dev/null || die "'$tool' is missing (bash scripts/setup-win.sh installs it)"
done

# ---------------------------------------------------------------------------
# Sources: a private apt state (source list, lists, caches) in the work
# folder; the system's own apt state and configuration stay as they are.

aptdir="$work/apt"
apt_opts=(
  -o "Dir::Etc::SourceList=$aptdir/sources.list"
  -o "Dir::Etc::SourceParts=$aptdir/sources.list.d"
  -o "Dir::State::Lists=$aptdir/lists"
  -o "Dir::Cache=$aptdir/cache"
)

# The machine's own entries of its Debian release, with deb turned into
# deb-src; entries of other archives are left out.
make_source_list() {
  local codename
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  [[ -n "$codename" ]] || die "cannot tell the Debian release from /etc/os-release"
  rm -rf "$aptdir"
  mkdir -p "$aptdir/sources.list.d" "$aptdir/lists/partial" "$aptdir/cache/archives/partial"
  : >"$aptdir/sources.list"
  local f n=0
  for f in /etc/apt/sources.list.d/*.sources; do
    [[ -f "$f" ]] || continue
    n=$((n + 1))
    awk -v codename="$codename" '
      function flush() {
        if (stanza != "" && deb && ours) printf "%s\n", stanza
        stanza = ""; deb = 0; ours = 0
      }
      /^[[:space:]]*$/ { flush(); next }
      /^#/ { next }
      /^Types:/ {
        for (i = 2; i <= NF; i++) if ($i == "deb") deb = 1
        stanza = stanza "Types: deb-src\n"; next
      }
      /^Suites:/ {
        for (i = 2; i <= NF; i++) if (index($i, codename) == 1) ours = 1
      }
      { stanza = stanza $0 "\n" }
      END { flush() }
    ' "$f" >"$aptdir/sources.list.d/machine-$n.sources"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f "$f" ]] || continue
    # deb [options] uri suite components...
    awk -v codename="$codename" '
      $1 == "deb" {
        i = 2
        if ($2 ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ }
        if (index($(i + 1), codename) == 1) { $1 = "deb-src"; print }
      }
    ' "$f" >>"$aptdir/sources.list"
  done
  if [[ $(id -u) -eq 0 ]] && id _apt >/dev/null 2>&1; then
    chown -R _apt "$aptdir/lists/partial" "$aptdir/cache/archives/partial"
  fi
  if ! cat "$aptdir/sources.list" "$aptdir/sources.list.d/"* 2>/dev/null | grep -q 'deb-src'; then
    die "no Debian '$codename' package entries found in /etc/apt to make a source list from"
  fi
  # An entry whose archive serves no sources is only warned about; without
  # any source index nothing can be fetched.
  if ! apt-get "${apt_opts[@]}" -q update >"$work/logs/apt-update.log" 2>&1; then
    echo "win-deps: apt-get update reported errors (see $work/logs/apt-update.log)" >&2
  fi
  compgen -G "$aptdir/lists/*Sources*" >/dev/null ||
    die "apt-get update fetched no source index (see $work/logs/apt-update.log)"
}

# fetch_source PKG: unpacks the newest version of source package PKG the
# archives serve (an older one of the release when the newest cannot be
# fetched), sets SRC to its folder and UPSTREAM to its upstream version.
fetch_source() {
  local pkg=$1 dir="$work/src/$1" v
  local versions
  versions=$(apt-cache "${apt_opts[@]}" showsrc "$pkg" 2>/dev/null |
    awk -v p="$pkg" '/^Package:/ { ours = ($2 == p) } ours && /^Version:/ { print $2 }' |
    sort -Vru)
  [[ -n "$versions" ]] || die "no source package '$pkg' in the source list"
  for v in $versions; do
    rm -rf "$dir"
    mkdir -p "$dir"
    if [[ $(id -u) -eq 0 ]] && id _apt >/dev/null 2>&1; then
      chown _apt "$dir"
    fi
    if (cd "$dir" && apt-get "${apt_opts[@]}" -q source --only-source "$pkg=$v"); then
      SRC=$(find "$dir" -mindepth 1 -maxdepth 1 -type d | head -n 1)
      [[ -n "$SRC" ]] || die "apt-get source $pkg=$v unpacked nothing"
      UPSTREAM=${v#*:}
      UPSTREAM=${UPSTREAM%-*}
      UPSTREAM=${UPSTREAM%%[+~]*}
      echo "source: $pkg $v" >>"$prefix/.stamps/sources"
      echo "fetched $pkg $v into $SRC"
      apply_patches "$pkg"
      return 0
    fi
    echo "win-deps: $pkg $v could not be fetched; trying the next older version" >&2
  done
  die "no version of source package '$pkg' could be fetched"
}

apply_patches() {
  local p
  for p in "$here/win-deps/$1"-*.patch; do
    [[ -f "$p" ]] || continue
    echo "applying ${p##*/}"
    patch -d "$SRC" -p1 --batch --forward <"$p"
  done
}

# ---------------------------------------------------------------------------
# Build helpers.

# scrub_paths FILE...: writes the folders of this machine out of generated
# sources that quote them as text (build reports, configure lines), before
# they are compiled.
scrub_paths() {
  sed -i -e "s|$work/|<work>/|g" -e "s|$prefix|<prefix>|g" -e "s|${HOME%/}/|~/|g" "$@"
}

# cmake_build NAME SRCDIR [cmake options...]: configure, build, install.
cmake_build() {
  local name=$1 src=$2
  shift 2
  local b="$work/build/$name"
  rm -rf "$b"
  # CMake starts its flags from these and adds the toolchain file's own.
  CFLAGS="$map_flags" CXXFLAGS="$map_flags" cmake -G Ninja -S "$src" -B "$b" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
    -DTARNWICK_WIN_DEPS="$prefix" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_PREFIX_PATH="$prefix" \
    -DBUILD_SHARED_LIBS=OFF \
    -DBUILD_TESTING=OFF \
    "$@"
  # OpenCV's build report (cv::getBuildInformation) quotes the folders of the
  # build and the tools it found in the home folder, and its data-file search
  # (cv::utils::findDataFile, which the program never calls) the install and
  # build folders.
  local f
  for f in "$b/modules/core/version_string.inc" "$b/opencv_data_config.hpp"; do
    if [[ -f "$f" ]]; then
      scrub_paths "$f"
    fi
  done
  cmake --build "$b" -j "$jobs"
  cmake --install "$b"
}

# The DLLs and programs we ship must need no MinGW runtime DLL.
check_imports() {
  local f bad
  for f in "$@"; do
    [[ -f "$f" ]] || die "expected $f was not built"
    bad=$($host-objdump -p "$f" | awk '/DLL Name:/ { print $3 }' |
      grep -Ei '^(libgcc|libstdc|libwinpthread|zlib1|libpng|libz)' || true)
    [[ -z "$bad" ]] || die "${f##*/} needs $bad"
  done
}

# ---------------------------------------------------------------------------
# The libraries, in dependency order.

build_nlohmann_json() {
  fetch_source nlohmann-json3
  cmake_build nlohmann_json "$SRC" -DJSON_BuildTests=OFF -DJSON_Install=ON -DJSON_MultipleHeaders=ON
}

build_googletest() {
  fetch_source googletest
  # Built as C++20, as the tests are: its printers for char8_t strings exist
  # only then.
  cmake_build googletest "$SRC" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -DCMAKE_CXX_STANDARD=20
}

build_benchmark() {
  fetch_source benchmark
  cmake_build benchmark "$SRC" -DBENCHMARK_ENABLE_TESTING=OFF -DBENCHMARK_ENABLE_GTEST_TESTS=OFF \
    -DBENCHMARK_ENABLE_WERROR=OFF -DBENCHMARK_ENABLE_INSTALL=ON -DBENCHMARK_INSTALL_DOCS=OFF \
    -DGIT_VERSION="$UPSTREAM"
}

build_zlib() {
  fetch_source zlib
  # The library's own sources, compiled directly: the Debian source leaves out
  # the Windows makefiles.
  local b="$work/build/zlib" f pid pids=()
  rm -rf "$b"
  mkdir -p "$b"
  for f in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate \
    inftrees trees uncompr zutil; do
    "$CC" -O2 -Wall $map_flags -I"$SRC" -c "$SRC/$f.c" -o "$b/$f.o" &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do
    wait "$pid" || die "compiling zlib failed"
  done
  "$AR" rcs "$b/libz.a" "$b"/*.o
  install -D -m 644 "$b/libz.a" "$prefix/lib/libz.a"
  install -D -m 644 -t "$prefix/include" "$SRC/zlib.h" "$SRC/zconf.h"
  local version
  version=$(sed -n 's/^#define ZLIB_VERSION "\(.*\)"/\1/p' "$SRC/zlib.h")
  mkdir -p "$prefix/lib/pkgconfig"
  cat >"$prefix/lib/pkgconfig/zlib.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: zlib
Description: zlib compression library
Version: $version
Libs: -L\${libdir} -lz
Cflags: -I\${includedir}
EOF
}

build_libpng() {
  fetch_source libpng1.6
  cmake_build libpng "$SRC" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
    -DPNG_HARDWARE_OPTIMIZATIONS=ON -DZLIB_ROOT="$prefix" -DSKIP_INSTALL_PROGRAMS=ON
}

build_freetype() {
  fetch_source freetype
  cmake_build freetype "$SRC" -DFT_REQUIRE_ZLIB=ON -DFT_REQUIRE_PNG=ON \
    -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BROTLI=ON -DZLIB_ROOT="$prefix"
}

build_libzip() {
  fetch_source libzip
  cmake_build libzip "$SRC" -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF \
    -DENABLE_OPENSSL=OFF -DENABLE_WINDOWS_CRYPTO=ON -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF \
    -DENABLE_ZSTD=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF \
    -DZLIB_ROOT="$prefix"
}

# HTTP and HTTPS only, TLS through Schannel (Windows' own), certificates from
# the Windows store.
build_curl() {
  fetch_source curl
  cmake_build curl "$SRC" -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_MBEDTLS=OFF \
    -DCURL_USE_WOLFSSL=OFF -DCURL_USE_GNUTLS=OFF -DCURL_USE_BEARSSL=OFF -DCURL_USE_LIBSSH2=OFF \
    -DCURL_USE_LIBSSH=OFF -DCURL_USE_GSSAPI=OFF -DUSE_NGHTTP2=OFF -DUSE_NGTCP2=OFF -DUSE_QUICHE=OFF \
    -DUSE_MSH3=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
    -DCURL_ZLIB=ON -DZLIB_ROOT="$prefix" -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON \
    -DENABLE_MANUAL=OFF -DBUILD_CURL_EXE=OFF -DBUILD_LIBCURL_DOCS=OFF -DCURL_CA_BUNDLE=none \
    -DCURL_CA_PATH=none -DCURL_DISABLE_NTLM=ON -DENABLE_UNIX_SOCKETS=OFF
}

# Tcl and Tk: their own win/ build, as DLLs (Tk loads as Tcl's extension),
# with their script libraries under lib/tcl8.6 and lib/tk8.6. Tcl links our
# zlib in; the prebuilt zlib DLLs of its source tree are removed unused.
# Their install folders are compiled in (tcl::pkgconfig) and mean nothing on
# a user's machine: they are configured as the folders of the program's own
# layout, and the files are installed under the prefix (INSTALL_ROOT).
tcl_dirs=(--prefix=/ --exec-prefix=/ --bindir=/bin --libdir=/lib --includedir=/include --datadir=/share
  --mandir=/man)
build_tcl() {
  fetch_source tcl8.6
  rm -f "$SRC"/compat/zlib/win*/*.dll "$SRC"/compat/zlib/win*/*.lib "$SRC"/compat/zlib/win*/*.dll.a \
    "$SRC"/win/*.exe
  local b="$work/build/tcl"
  rm -rf "$b"
  mkdir -p "$b"
  (cd "$b" && CFLAGS="$map_flags" "$SRC/win/configure" --host=$host "${tcl_dirs[@]}" --enable-64bit \
    --enable-threads --enable-shared)
  sed -i "s|\${ZLIB_DIR_NATIVE}/win64/libz.dll.a|$prefix/lib/libz.a|" "$b/Makefile"
  grep -q "$prefix/lib/libz.a" "$b/Makefile" || die "Tcl's makefile does not name the zlib to link"
  make -C "$b" -j "$jobs" ZLIB_DLL_FILE= binaries libraries
  make -C "$b" ZLIB_DLL_FILE= INSTALL_ROOT="$prefix" install-binaries install-libraries install-private-headers
  check_imports "$prefix/bin/tcl86.dll" "$prefix/bin/tclsh86.exe"
}

build_tk() {
  fetch_source tk8.6
  local b="$work/build/tk"
  rm -rf "$b"
  mkdir -p "$b"
  (cd "$b" && CFLAGS="$map_flags" "$SRC/win/configure" --host=$host "${tcl_dirs[@]}" --enable-64bit \
    --enable-threads --enable-shared --with-tcl="$work/build/tcl")
  make -C "$b" -j "$jobs" binaries libraries
  make -C "$b" INSTALL_ROOT="$prefix" install-binaries install-libraries install-private-headers
  check_imports "$prefix/bin/tk86.dll" "$prefix/bin/wish86.exe"
}

# FFmpeg, static, as OpenCV's video reader: only the decoders, parsers and
# demuxers for what screen recorders write, reading local files. The one
# encoder and muxer (FFV1 in Matroska, lossless) are there for the tests,
# which write their own recordings.
build_ffmpeg() {
  fetch_source ffmpeg
  local b="$work/build/ffmpeg"
  rm -rf "$b"
  mkdir -p "$b"
  (cd "$b" && "$SRC/configure" --prefix="$prefix" --enable-cross-compile --target-os=mingw32 \
    --arch=x86_64 --cross-prefix=$host- --cc="$CC" --cxx="$CXX" --ar="$AR" --ranlib="$RANLIB" \
    --strip="$STRIP" --windres="$WINDRES" --pkg-config=pkg-config --pkg-config-flags=--static \
    --extra-cflags="-I$prefix/include -Wa,-muse-unaligned-vector-move $map_flags" --extra-ldflags="-L$prefix/lib" \
    --enable-static --disable-shared --disable-programs --disable-doc --disable-debug \
    --disable-autodetect --disable-everything --disable-network --disable-avdevice \
    --disable-avfilter --disable-postproc --disable-swresample --enable-swscale \
    --enable-w32threads --enable-zlib \
    --enable-decoder=h264,hevc,vp9,ffv1,mjpeg \
    --enable-parser=h264,hevc,vp9,mjpeg \
    --enable-demuxer=mov,matroska,avi \
    --enable-encoder=ffv1 --enable-muxer=matroska \
    --enable-bsf=h264_mp4toannexb,hevc_mp4toannexb \
    --enable-protocol=file)
  # The configure line (avcodec_configuration() and the like) is compiled in.
  scrub_paths "$b/config.h"
  make -C "$b" -j "$jobs"
  make -C "$b" install
}

# OpenCV: the four modules the program uses, static, PNG through our libpng,
# video through our FFmpeg; no GUI, no bindings, nothing downloaded.
build_opencv() {
  fetch_source opencv
  # OpenCV asks pkg-config for FFmpeg and checks for pthreads only on Unix
  # hosts; for MinGW it gets FFmpeg as a package description made from
  # FFmpeg's own pkg-config files (static link line, full library paths) and
  # is told that winpthread is there, for its parallel loops.
  local ffdir="$work/build/ffmpeg-package" flag lib libs=() mods=(libavformat libavcodec libswscale libavutil)
  mkdir -p "$ffdir"
  for flag in $(pkg-config --static --libs "${mods[@]}"); do
    case $flag in
      -L*) ;;
      -l*)
        lib=${flag#-l}
        if [[ -f "$prefix/lib/lib$lib.a" ]]; then libs+=("$prefix/lib/lib$lib.a"); else libs+=("$lib"); fi
        ;;
      *) libs+=("$flag") ;;
    esac
  done
  {
    echo "set(FFMPEG_FOUND TRUE)"
    echo "set(FFMPEG_INCLUDE_DIRS \"$prefix/include\")"
    echo "set(FFMPEG_LIBRARIES \"$(IFS=';'; echo "${libs[*]}")\")"
    for lib in "${mods[@]}"; do
      echo "set(FFMPEG_${lib}_VERSION $(pkg-config --modversion "$lib"))"
    done
  } >"$ffdir/FFMPEGConfig.cmake"
  cmake_build opencv "$SRC" \
    -DOPENCV_FFMPEG_USE_FIND_PACKAGE=FFMPEG -DFFMPEG_DIR="$ffdir" \
    -DHAVE_PTHREAD=1 -DWITH_PTHREADS_PF=ON \
    -DBUILD_LIST=core,imgproc,imgcodecs,videoio \
    -DBUILD_opencv_apps=OFF -DBUILD_TESTS=OFF -DBUILD_PERF_TESTS=OFF -DBUILD_EXAMPLES=OFF \
    -DBUILD_DOCS=OFF -DBUILD_JAVA=OFF -DBUILD_opencv_python2=OFF -DBUILD_opencv_python3=OFF \
    -DBUILD_opencv_js=OFF -DBUILD_OBJC=OFF -DBUILD_ZLIB=OFF -DBUILD_PNG=OFF -DBUILD_JPEG=OFF \
    -DBUILD_TIFF=OFF -DBUILD_WEBP=OFF -DBUILD_OPENEXR=OFF -DBUILD_JASPER=OFF -DBUILD_OPENJPEG=OFF \
    -DBUILD_PROTOBUF=OFF -DBUILD_ITT=OFF -DBUILD_IPP_IW=OFF -DBUILD_WITH_DEBUG_INFO=OFF \
    -DWITH_PNG=ON -DWITH_JPEG=OFF -DWITH_TIFF=OFF -DWITH_WEBP=OFF -DWITH_OPENEXR=OFF \
    -DWITH_JASPER=OFF -DWITH_OPENJPEG=OFF -DWITH_IMGCODEC_HDR=OFF -DWITH_IMGCODEC_SUNRASTER=OFF \
    -DWITH_IMGCODEC_PXM=OFF -DWITH_IMGCODEC_PFM=OFF \
    -DWITH_FFMPEG=ON -DOPENCV_FFMPEG_SKIP_DOWNLOAD=ON \
    -DWITH_MSMF=OFF -DWITH_DSHOW=OFF -DWITH_OBSENSOR=OFF -DWITH_GSTREAMER=OFF -DWITH_1394=OFF \
    -DWITH_V4L=OFF -DWITH_IPP=OFF -DWITH_ITT=OFF -DWITH_OPENCL=OFF -DWITH_LAPACK=OFF \
    -DWITH_EIGEN=OFF -DWITH_PROTOBUF=OFF -DWITH_QUIRC=OFF -DWITH_ADE=OFF -DWITH_VA=OFF \
    -DWITH_VA_INTEL=OFF -DWITH_CUDA=OFF -DWITH_OPENGL=OFF -DWITH_QT=OFF -DWITH_GTK=OFF \
    -DWITH_WIN32UI=OFF -DWITH_DIRECTX=OFF -DWITH_OPENVX=OFF -DWITH_TBB=OFF -DWITH_OPENMP=OFF \
    -DWITH_VTK=OFF -DWITH_GDAL=OFF -DWITH_GDCM=OFF -DWITH_HALIDE=OFF -DWITH_ONNX=OFF \
    -DWITH_LIBREALSENSE=OFF -DWITH_OPENNI=OFF -DWITH_OPENNI2=OFF -DWITH_PVAPI=OFF -DWITH_XIMEA=OFF \
    -DWITH_ARAVIS=OFF -DWITH_UEYE=OFF -DWITH_IMGCODEC_GIF=OFF \
    -DOPENCV_GENERATE_PKGCONFIG=OFF -DOPENCV_ENABLE_NONFREE=OFF -DZLIB_ROOT="$prefix"
  grep -q "FFMPEG:  *YES" "$work/build/opencv/CMakeCache.txt" "$work/logs/opencv.log" ||
    die "OpenCV was configured without FFmpeg"
}

# Leptonica and Tesseract: the OCR engine beside the program. It reads the
# PNG files the program writes; leptonica keeps its built-in bitmap fonts as
# TIFF data, which the engine loads on every start, so libtiff comes too
# (no codec beyond zlib). tesseract.exe is linked statically and needs no DLL.
build_libtiff() {
  fetch_source tiff
  cmake_build libtiff "$SRC" -Dzlib=ON -Djpeg=OFF -Dold-jpeg=OFF -Djbig=OFF -Dlzma=OFF -Dzstd=OFF \
    -Dwebp=OFF -Dlerc=OFF -Dlibdeflate=OFF -Dpixarlog=OFF -Dcxx=OFF -Dtiff-tools=OFF \
    -Dtiff-tests=OFF -Dtiff-contrib=OFF -Dtiff-docs=OFF -DZLIB_ROOT="$prefix"
}

build_leptonica() {
  fetch_source leptonlib
  cmake_build leptonica "$SRC" -DSW_BUILD=OFF -DBUILD_PROG=OFF -DENABLE_ZLIB=ON -DENABLE_PNG=ON \
    -DENABLE_GIF=OFF -DENABLE_JPEG=OFF -DENABLE_TIFF=ON -DENABLE_WEBP=OFF -DENABLE_OPENJPEG=OFF \
    -DZLIB_ROOT="$prefix"
}

build_tesseract() {
  fetch_source tesseract
  cmake_build tesseract "$SRC" -DSW_BUILD=OFF -DBUILD_TRAINING_TOOLS=OFF -DBUILD_TESTS=OFF \
    -DGRAPHICS_DISABLED=ON -DDISABLE_ARCHIVE=ON -DDISABLE_CURL=ON -DENABLE_OPENCL=OFF \
    -DOPENMP_BUILD=OFF -DENABLE_LTO=OFF -DINSTALL_CONFIGS=ON \
    -DLeptonica_DIR="$(dirname "$(find "$prefix/lib" -name 'LeptonicaConfig.cmake' | head -n 1)")"
  check_imports "$prefix/bin/tesseract.exe"
}

# ---------------------------------------------------------------------------
# The run.

libraries=(nlohmann_json googletest benchmark zlib libpng freetype libzip curl tcl tk ffmpeg opencv
  libtiff leptonica tesseract)

# step NAME: builds one library unless it is stamped, in a subshell of its
# own with its output in a log; a failure names the library and shows the
# end of its log.
step() {
  local name=$1 log="$work/logs/$1.log" start=$SECONDS rc
  if [[ -f "$prefix/.stamps/$name" ]]; then
    echo "win-deps: $name: built before ($(cat "$prefix/.stamps/$name")s)"
    return 0
  fi
  echo "win-deps: $name: building (log: $log)"
  set +e
  (
    set -euo pipefail
    "build_$name"
  ) >"$log" 2>&1
  rc=$?
  set -e
  if ((rc != 0)); then
    echo "win-deps: $name: FAILED after $((SECONDS - start))s; the end of $log:" >&2
    tail -n 40 "$log" | sed 's/^/    /' >&2
    exit 1
  fi
  echo "$((SECONDS - start))" >"$prefix/.stamps/$name"
  echo "win-deps: $name: built in $((SECONDS - start))s"
}

total_start=$SECONDS
echo "win-deps: building into $prefix with $jobs jobs"
make_source_list
for lib in "${libraries[@]}"; do
  step "$lib"
done

{
  echo "# Windows libraries built by scripts/win-deps.sh (key $key)"
  sort -u "$prefix/.stamps/sources"
  for lib in "${libraries[@]}"; do
    echo "time: $lib $(cat "$prefix/.stamps/$lib")s"
  done
} >"$prefix/win-deps.txt"
cat "$prefix/win-deps.txt"
touch "$prefix/.complete"
if ((!keep_work)); then
  rm -rf "$work"
fi
echo "win-deps: done in $((SECONDS - total_start))s; prefix $prefix"
