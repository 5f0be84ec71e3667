# Helpers that every folder uses to declare its tests, fuzzers and benchmarks.
#
# orvella_add_test(NAME <name> SOURCES <files...> LIBS <targets...>
#                  [CONCURRENCY] [DISPLAY] [TIMEOUT <seconds>])
#   A GoogleTest program run by CTest (under Wine in the Windows build).
#   CONCURRENCY: also built and run under ThreadSanitizer (label concurrency).
#   DISPLAY: needs an X display under Wine (label display).
#   A test that links standin_engine_testing drives the stand-in engine's
#   test controls, so it is left out of a build against an outside engine.
#
# orvella_add_fuzzer(NAME <name> SOURCES <files...> LIBS <targets...>
#                    CORPUS <dir>)
#   A libFuzzer target (clang fuzz build only), with a CTest replay of its
#   seed corpus.
#
# orvella_add_benchmark(NAME <name> SOURCES <files...> LIBS <targets...>)
#   A Google Benchmark program (benchmark builds only; not run by CTest).
include(CTest)

function(orvella_add_test)
  cmake_parse_arguments(T "CONCURRENCY;DISPLAY" "NAME;TIMEOUT" "SOURCES;LIBS"
                        ${ARGN})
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
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest
                        GTest::gtest_main GTest::gmock)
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
