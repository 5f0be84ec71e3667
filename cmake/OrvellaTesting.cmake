# Helpers that every folder uses to declare its tests, fuzzers and benchmarks.
#
# orvella_add_test(NAME <name> SOURCES <files...> LIBS <targets...>
#                  [CONCURRENCY] [DISPLAY] [APP_DATA] [TIMEOUT <seconds>])
#   A GoogleTest program run by CTest (under Wine in the Windows build). Its
#   main (util/testing/test_main.cc) gives the run a private local
#   application data folder, so no test reaches the user's real one.
#   CONCURRENCY: also built and run under ThreadSanitizer (label concurrency).
#   DISPLAY: needs an X display under Wine (label display).
#   A test that links standin_engine_testing drives the stand-in engine's
#   test controls, so it is left out of a build against an outside engine.
#   APP_DATA: reads or writes files below the local application data folder;
#   tests/ checks that such programs leave the real folder untouched.
#
# orvella_tests_need_the_build()
#   Under Wine only: every test of the calling folder but the clean-up tests
#   of fixtures requires the fixture orvella_tests_built, whose one test
#   (orvella_add_tests_built_check) checks that the programs the tests run
#   are built. A test run before the build then says once "not built: build
#   the windows preset" and runs nothing, instead of each test failing as a
#   program Wine cannot load. orvella_add_test calls it; a folder that
#   registers tests with add_test alone calls it itself.
#
# orvella_add_tests_built_check(TARGETS <targets...>)
#   Under Wine only, once, after every folder: the test orvella_tests_built,
#   checking that every test program of orvella_add_test and <targets> is
#   built.
#
# orvella_add_wine_prefixes(FIXTURE <name> PREFIXES <dirs...>)
#   Under Wine only: a CTest fixture that makes each of <dirs> a private Wine
#   prefix (scripts/wine-prefix.sh make) before the first test that requires
#   <name> and removes them (scripts/wine-prefix.sh remove) after the last.
#
# orvella_add_fuzzer(NAME <name> SOURCES <files...> LIBS <targets...>
#                    CORPUS <dir>)
#   A libFuzzer target (clang fuzz build only), with a CTest replay of its
#   seed corpus.
#
# orvella_add_benchmark(NAME <name> SOURCES <files...> LIBS <targets...>)
#   A Google Benchmark program (benchmark builds only; not run by CTest).
include(CTest)

# The Windows build runs its programs under Wine when it has an emulator
# (the mingw cross build). Tests that need Wine itself (private prefixes,
# the host end to end) are registered only then; a Windows build on Windows
# runs the rest natively.
if(WIN32 AND CMAKE_CROSSCOMPILING_EMULATOR)
  set(ORVELLA_WINE_TESTS ON)
else()
  set(ORVELLA_WINE_TESTS OFF)
endif()

function(orvella_add_test)
  cmake_parse_arguments(T "CONCURRENCY;DISPLAY;APP_DATA" "NAME;TIMEOUT"
                        "SOURCES;LIBS" ${ARGN})
  if(NOT ORVELLA_BUILD_TESTS)
    return()
  endif()
  if(ORVELLA_CONCURRENCY_TESTS_ONLY AND NOT T_CONCURRENCY)
    return()
  endif()
  if(NOT ORVELLA_STANDIN_ENGINE AND standin_engine_testing IN_LIST T_LIBS)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} orvella_test_main)
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  set(labels unit)
  if(T_CONCURRENCY)
    list(APPEND labels concurrency)
  endif()
  if(T_DISPLAY)
    list(APPEND labels display)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${labels}"
                       TIMEOUT ${T_TIMEOUT})
  if(T_APP_DATA)
    set_property(GLOBAL APPEND PROPERTY ORVELLA_APP_DATA_TESTS ${T_NAME})
  endif()
  set_property(GLOBAL APPEND PROPERTY ORVELLA_TEST_PROGRAMS ${T_NAME})
  orvella_tests_need_the_build()
endfunction()

function(orvella_tests_need_the_build)
  if(NOT ORVELLA_WINE_TESTS)
    return()
  endif()
  get_directory_property(scheduled ORVELLA_TESTS_NEED_THE_BUILD)
  if(NOT scheduled)
    set_directory_properties(PROPERTIES ORVELLA_TESTS_NEED_THE_BUILD TRUE)
    # At the folder's end, so that the tests registered after this call
    # are covered too.
    cmake_language(DEFER CALL orvella_require_tests_built)
  endif()
endfunction()

function(orvella_require_tests_built)
  get_directory_property(tests TESTS)
  foreach(test IN LISTS tests)
    get_test_property(${test} FIXTURES_CLEANUP cleanup)
    if(NOT cleanup)
      set_property(TEST ${test} APPEND PROPERTY
                   FIXTURES_REQUIRED orvella_tests_built)
    endif()
  endforeach()
endfunction()

function(orvella_add_tests_built_check)
  cmake_parse_arguments(C "" "" "TARGETS" ${ARGN})
  if(NOT ORVELLA_WINE_TESTS OR NOT ORVELLA_BUILD_TESTS)
    return()
  endif()
  get_property(programs GLOBAL PROPERTY ORVELLA_TEST_PROGRAMS)
  set(lines)
  foreach(target IN LISTS programs C_TARGETS)
    string(APPEND lines "$<TARGET_FILE:${target}>\n")
  endforeach()
  set(list ${CMAKE_BINARY_DIR}/test-programs-$<CONFIG>.txt)
  file(GENERATE OUTPUT ${list} CONTENT "${lines}")
  if(CMAKE_BINARY_DIR STREQUAL "${PROJECT_SOURCE_DIR}/build/windows")
    set(what "the windows preset")
    set(command "cmake --build --preset windows")
  else()
    set(what "this build folder")
    set(command "cmake --build ${CMAKE_BINARY_DIR}")
    get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
    if(multi_config)
      string(APPEND command " --config $<CONFIG>")
    endif()
  endif()
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME orvella_tests_built
    COMMAND ${Python3_EXECUTABLE}
            ${PROJECT_SOURCE_DIR}/cmake/check_tests_built.py ${list}
            "${what}" "${command}")
  set_tests_properties(orvella_tests_built PROPERTIES
    FIXTURES_SETUP orvella_tests_built LABELS unit TIMEOUT 60)
endfunction()

function(orvella_add_wine_prefixes)
  cmake_parse_arguments(W "" "FIXTURE" "PREFIXES" ${ARGN})
  if(NOT ORVELLA_WINE_TESTS)
    return()
  endif()
  set(script ${PROJECT_SOURCE_DIR}/scripts/wine-prefix.sh)
  add_test(NAME ${W_FIXTURE}_make COMMAND ${script} make ${W_PREFIXES})
  add_test(NAME ${W_FIXTURE}_remove COMMAND ${script} remove ${W_PREFIXES})
  set_tests_properties(${W_FIXTURE}_make PROPERTIES
                       FIXTURES_SETUP ${W_FIXTURE} LABELS wine TIMEOUT 600)
  set_tests_properties(${W_FIXTURE}_remove PROPERTIES
                       FIXTURES_CLEANUP ${W_FIXTURE} LABELS wine TIMEOUT 120)
endfunction()

function(orvella_add_fuzzer)
  cmake_parse_arguments(F "" "NAME;CORPUS" "SOURCES;LIBS" ${ARGN})
  if(NOT ORVELLA_BUILD_FUZZERS)
    return()
  endif()
  add_executable(${F_NAME} ${F_SOURCES})
  target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  add_test(NAME ${F_NAME}_corpus_replay
           COMMAND ${F_NAME} -runs=0 ${F_CORPUS})
  set_tests_properties(${F_NAME}_corpus_replay PROPERTIES LABELS fuzz
                       TIMEOUT 300)
endfunction()

function(orvella_add_benchmark)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT ORVELLA_BUILD_BENCHMARKS)
    return()
  endif()
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark)
endfunction()
