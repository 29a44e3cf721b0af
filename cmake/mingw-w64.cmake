# Cross build for 64-bit Windows with Debian's MinGW-w64 (POSIX thread model).
# The libraries come from scripts/win-deps.sh: TARNWICK_WIN_DEPS (cache
# variable, else the environment variable of that name, else the folder the
# script builds into for its current contents) is searched before the
# compiler's own root. Cross-built programs run through Wine, so ctest runs
# them as it runs native ones.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TARNWICK_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${TARNWICK_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TARNWICK_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TARNWICK_MINGW_TRIPLE}-windres)

# GCC cannot align the stack to 32 bytes on 64-bit Windows, so an aligned AVX
# spill to the stack may fault; the assembler encodes such moves unaligned.
set(CMAKE_C_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")
set(CMAKE_CXX_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")

# The program needs no MinGW DLL: libgcc, libstdc++ and winpthread are linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

get_filename_component(_tarnwick_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
if(NOT TARNWICK_WIN_DEPS AND DEFINED ENV{TARNWICK_WIN_DEPS})
  set(TARNWICK_WIN_DEPS "$ENV{TARNWICK_WIN_DEPS}")
endif()
if(NOT TARNWICK_WIN_DEPS)
  include(${CMAKE_CURRENT_LIST_DIR}/WinDepsPrefix.cmake)
  tarnwick_win_deps_prefix(TARNWICK_WIN_DEPS "${_tarnwick_root}")
endif()
set(TARNWICK_WIN_DEPS "${TARNWICK_WIN_DEPS}" CACHE PATH
    "Prefix of the Windows libraries built by scripts/win-deps.sh")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TARNWICK_WIN_DEPS)

set(CMAKE_FIND_ROOT_PATH "${TARNWICK_WIN_DEPS}" /usr/${TARNWICK_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config sees only the cross-built libraries, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} "${TARNWICK_WIN_DEPS}/lib/pkgconfig:${TARNWICK_WIN_DEPS}/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

set(CMAKE_CROSSCOMPILING_EMULATOR "${_tarnwick_root}/scripts/wine-run.sh;--prefix;${CMAKE_BINARY_DIR}/wine")
