include_guard(GLOBAL)
# tarnwick_wine_display_test(NAME SOURCES... DEPS ... [ARGS ...]): a Windows test that
# opens windows, sends keys or hooks the keyboard. It runs under Wine on a
# virtual display of its own, in a Wine prefix of its own kind, one such test
# at a time (scripts/with-wine-display.sh says why). Label win32.
function(tarnwick_wine_display_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;DEPS;ARGS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  tarnwick_options(${name})
  target_link_libraries(${name} PRIVATE ${T_DEPS} tarnwick_test_portable GTest::gtest GTest::gmock
                        GTest::gtest_main)
  add_test(NAME ${name}
           COMMAND ${CMAKE_SOURCE_DIR}/scripts/with-wine-display.sh ${CMAKE_BINARY_DIR}/wine-display
                   $<TARGET_FILE:${name}> ${T_ARGS})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS win32 RESOURCE_LOCK wine_display TIMEOUT ${T_TIMEOUT}
                       ENVIRONMENT "TARNWICK_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()
