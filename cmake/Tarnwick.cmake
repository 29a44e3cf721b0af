# Shared build rules: every target of the project goes through tarnwick_options.

find_package(PkgConfig REQUIRED)
find_package(OpenCV REQUIRED COMPONENTS core imgproc imgcodecs videoio)
find_package(Threads REQUIRED)
if(NOT WIN32)
  find_package(X11 REQUIRED)
endif()

# OpenCV and Tcl/Tk headers are system headers: their warnings are not ours.
add_library(tarnwick_opencv INTERFACE)
target_include_directories(tarnwick_opencv SYSTEM INTERFACE ${OpenCV_INCLUDE_DIRS})
target_link_libraries(tarnwick_opencv INTERFACE ${OpenCV_LIBS})

find_package(TCL QUIET)
find_path(TARNWICK_TCL_INCLUDE tcl.h PATHS /usr/include/tcl8.6 REQUIRED)
find_library(TARNWICK_TCL_LIB NAMES tcl8.6 tcl86 tcl REQUIRED)
find_library(TARNWICK_TK_LIB NAMES tk8.6 tk86 tk REQUIRED)
add_library(tarnwick_tcltk INTERFACE)
target_include_directories(tarnwick_tcltk SYSTEM INTERFACE ${TARNWICK_TCL_INCLUDE})
target_link_libraries(tarnwick_tcltk INTERFACE ${TARNWICK_TK_LIB} ${TARNWICK_TCL_LIB})
if(WIN32)
  # Tcl and Tk are DLLs beside the programs, with their script libraries in
  # lib/ of the same folder, where tk::init points the interpreter.
  get_filename_component(_tcl_prefix "${TARNWICK_TCL_INCLUDE}" DIRECTORY)
  file(COPY ${_tcl_prefix}/bin/tcl86.dll ${_tcl_prefix}/bin/tk86.dll
       DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
  file(COPY ${_tcl_prefix}/lib/tcl8.6 ${_tcl_prefix}/lib/tk8.6
       DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/lib)
endif()

function(tarnwick_options target)
  target_compile_features(${target} PUBLIC cxx_std_20)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -ffp-contract=off
                                           -fno-fast-math)
  if(TARNWICK_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(WIN32)
    # The Windows programs are handed out: no folder of the machine that built
    # them goes in. __FILE__ (in our sources and in the library headers'
    # inline code) is taken relative to the checkout, the build folder and the
    # library prefix, and a release keeps no symbols or debug sections of the
    # runtime libraries linked in.
    target_compile_options(${target} PRIVATE -fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=
                           -fmacro-prefix-map=${CMAKE_BINARY_DIR}/= -fmacro-prefix-map=${TARNWICK_WIN_DEPS}/=)
    target_link_options(${target} PRIVATE $<$<CONFIG:Release>:-s>)
  endif()
endfunction()

# tarnwick_module(NAME SOURCES... [DEPS targets...]): a module library named
# tarnwick_<NAME>, with the project root on its include path so headers are
# included as "core/numeric.h".
function(tarnwick_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS" ${ARGN})
  add_library(tarnwick_${name} STATIC ${M_SOURCES})
  tarnwick_options(tarnwick_${name})
  target_include_directories(tarnwick_${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(tarnwick_${name} PUBLIC ${M_DEPS})
endfunction()

# tarnwick_test(NAME SOURCES... DEPS ... [LABELS ...] [X11]): one gtest
# executable registered with ctest. X11 tests get their own virtual display
# per test process, so parallel runs never see each other's windows.
function(tarnwick_test name)
  cmake_parse_arguments(T "X11" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  tarnwick_options(${name})
  target_link_libraries(${name} PRIVATE ${T_DEPS} tarnwick_test_portable GTest::gtest GTest::gmock
                        GTest::gtest_main)
  set(labels ${T_LABELS})
  if(WIN32)
    # Cross-built tests run under Wine.
    list(APPEND labels win32)
  endif()
  if(T_X11)
    list(APPEND labels x11)
    add_test(NAME ${name}
             COMMAND ${CMAKE_SOURCE_DIR}/scripts/with-display.sh $<TARGET_FILE:${name}>)
  else()
    if(NOT labels)
      set(labels unit)
    endif()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT ${T_TIMEOUT}
                       ENVIRONMENT "TARNWICK_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()

function(tarnwick_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  tarnwick_options(${name})
  target_link_libraries(${name} PRIVATE ${B_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# The OCR engine's library, when present: reads then run in process. Without
# it every read starts the engine's executable.
pkg_check_modules(TARNWICK_TESS QUIET tesseract>=5 lept)
add_library(tarnwick_tesseract INTERFACE)
if(TARNWICK_TESS_FOUND)
  target_include_directories(tarnwick_tesseract SYSTEM INTERFACE ${TARNWICK_TESS_INCLUDE_DIRS})
  if(WIN32)
    # The Windows program is linked statically: the library's own
    # dependencies come along. The image library's package names none of
    # its own, so TIFF (its built-in fonts) and what TIFF needs follow it.
    pkg_check_modules(TARNWICK_TIFF QUIET libtiff-4)
    target_link_directories(tarnwick_tesseract INTERFACE ${TARNWICK_TESS_STATIC_LIBRARY_DIRS})
    target_link_libraries(tarnwick_tesseract INTERFACE ${TARNWICK_TESS_STATIC_LIBRARIES}
                          ${TARNWICK_TIFF_STATIC_LIBRARIES} z)
  else()
    target_link_directories(tarnwick_tesseract INTERFACE ${TARNWICK_TESS_LIBRARY_DIRS})
    target_link_libraries(tarnwick_tesseract INTERFACE ${TARNWICK_TESS_LIBRARIES})
  endif()
  target_compile_definitions(tarnwick_tesseract INTERFACE TARNWICK_HAVE_LIBTESSERACT)
  message(STATUS "OCR: in process, library ${TARNWICK_TESS_tesseract_VERSION}")
else()
  message(STATUS "OCR: the engine's executable only (no library found)")
endif()
