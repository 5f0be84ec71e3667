# Finds the third-party libraries: zlib and FlatBuffers for the product,
# GoogleTest for the tests, Google Benchmark for the benchmarks.
# Natively they come from Debian's -dev packages; the Windows cross build
# finds FlatBuffers and GoogleTest under ORVELLA_DEPS_PREFIX, where
# scripts/install-deps.sh builds them with the cross toolchain.
find_package(Threads REQUIRED)

# Python 3 makes the Windows build's application icon and runs the tests of
# orvella-inspect, the scripts and the packaging. Neither Visual Studio nor
# vcpkg installs it.
if(WIN32 OR ORVELLA_BUILD_TESTS)
  find_package(Python3 COMPONENTS Interpreter)
  if(NOT Python3_Interpreter_FOUND)
    message(FATAL_ERROR "orvella needs Python 3 to build: it makes the "
      "application icon and runs the tests. Install it (on Windows from "
      "python.org, with \"Add python.exe to PATH\"), or name it with "
      "-DPython3_EXECUTABLE=PATH.")
  endif()
endif()

# Stops the configuration when |package| (found with find_package and the
# further arguments) is missing, saying what provides it here: for the
# mingw-w64 cross build and natively, scripts/install-deps.sh (the cross
# build's FlatBuffers and GoogleTest are built into ORVELLA_DEPS_PREFIX, a
# folder of the checkout that a build folder of one's own needs too); for
# MSVC, vcpkg.
macro(orvella_require_package package debian_package)
  find_package(${package} ${ARGN})
  if(NOT ${package}_FOUND)
    if(MSVC)
      set(orvella_provider "vcpkg provides it from vcpkg.json (the "
          "windows-msvc presets, with VCPKG_ROOT set)")
    elseif(CMAKE_CROSSCOMPILING AND ORVELLA_DEPS_PREFIX)
      set(orvella_provider "run scripts/install-deps.sh first: it installs "
          "the Debian package ${debian_package} and builds FlatBuffers and "
          "GoogleTest for this cross toolchain into ORVELLA_DEPS_PREFIX "
          "(${ORVELLA_DEPS_PREFIX})")
    else()
      set(orvella_provider "run scripts/install-deps.sh first: it installs "
          "the Debian package ${debian_package}")
    endif()
    string(CONCAT orvella_provider ${orvella_provider})
    message(FATAL_ERROR "${package} was not found: ${orvella_provider}.")
  endif()
endmacro()

orvella_require_package(ZLIB "zlib1g-dev (libz-mingw-w64-dev for the cross build)")

# FindZLIB names zlib by its link library alone (an UNKNOWN imported target),
# so CMake's list of a program's run-time DLLs would miss zlib's DLL where
# zlib comes as one (vcpkg's default triplet; a mingw import library). There
# ORVELLA_ZLIB is a SHARED imported target naming the import library and the
# DLL, found in bin/ beside the library's folder (vcpkg) or in that folder
# itself (Debian's mingw-w64 zlib); elsewhere it is ZLIB::ZLIB.
function(orvella_zlib_dll library out)
  set(${out} "" PARENT_SCOPE)
  get_filename_component(lib_dir "${library}" DIRECTORY)
  file(GLOB dlls "${lib_dir}/../bin/zlib*.dll" "${lib_dir}/zlib*.dll")
  list(LENGTH dlls count)
  if(count EQUAL 1 AND library MATCHES "\\.(dll\\.a|lib)$")
    get_filename_component(dll "${dlls}" ABSOLUTE)
    set(${out} "${dll}" PARENT_SCOPE)
  endif()
endfunction()

set(ORVELLA_ZLIB ZLIB::ZLIB)
if(WIN32)
  set(release_library "${ZLIB_LIBRARY_RELEASE}")
  if(NOT release_library)
    set(release_library "${ZLIB_LIBRARY}")
  endif()
  orvella_zlib_dll("${release_library}" zlib_release_dll)
  if(zlib_release_dll)
    add_library(orvella_zlib SHARED IMPORTED)
    set_target_properties(orvella_zlib PROPERTIES
      INTERFACE_INCLUDE_DIRECTORIES "${ZLIB_INCLUDE_DIRS}"
      IMPORTED_CONFIGURATIONS RELEASE
      IMPORTED_IMPLIB_RELEASE "${release_library}"
      IMPORTED_LOCATION_RELEASE "${zlib_release_dll}"
      MAP_IMPORTED_CONFIG_MINSIZEREL RELEASE
      MAP_IMPORTED_CONFIG_RELWITHDEBINFO RELEASE)
    if(ZLIB_LIBRARY_DEBUG)
      orvella_zlib_dll("${ZLIB_LIBRARY_DEBUG}" zlib_debug_dll)
    endif()
    if(zlib_debug_dll)
      set_property(TARGET orvella_zlib APPEND PROPERTY
                   IMPORTED_CONFIGURATIONS DEBUG)
      set_target_properties(orvella_zlib PROPERTIES
        IMPORTED_IMPLIB_DEBUG "${ZLIB_LIBRARY_DEBUG}"
        IMPORTED_LOCATION_DEBUG "${zlib_debug_dll}")
    else()
      set_target_properties(orvella_zlib PROPERTIES
                            MAP_IMPORTED_CONFIG_DEBUG RELEASE)
    endif()
    set(ORVELLA_ZLIB orvella_zlib)
  endif()
endif()
orvella_require_package(FlatBuffers libflatbuffers-dev CONFIG)
if(TARGET flatbuffers::flatbuffers)
  set(ORVELLA_FLATBUFFERS flatbuffers::flatbuffers)
else()
  set(ORVELLA_FLATBUFFERS flatbuffers::flatbuffers_shared)
endif()

if(ORVELLA_BUILD_TESTS)
  orvella_require_package(GTest "googletest and libgtest-dev")
endif()
if(ORVELLA_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()

# flatc runs on the build machine, also for the Windows cross build; a
# vcpkg build finds the one vcpkg built in its tools folder.
find_program(ORVELLA_FLATC flatc REQUIRED
  HINTS "${VCPKG_INSTALLED_DIR}/${VCPKG_HOST_TRIPLET}/tools/flatbuffers"
        "${VCPKG_INSTALLED_DIR}/${VCPKG_TARGET_TRIPLET}/tools/flatbuffers")

# orvella_embedded_schema(HEADER OUT): a FlatBuffers schema lives once, as
# the text a program embeds between R"fbs( and )fbs" in HEADER; this writes
# that text to OUT (rewritten only when it changes) for flatc, and
# configures again when HEADER changes.
function(orvella_embedded_schema header out)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${header})
  file(READ ${header} text)
  string(REGEX MATCH "R\"fbs\\((.*)\\)fbs\"" unused "${text}")
  if(NOT CMAKE_MATCH_1)
    message(FATAL_ERROR "${header}: no R\"fbs(...)fbs\" schema text")
  endif()
  file(WRITE ${out}.new "${CMAKE_MATCH_1}")
  configure_file(${out}.new ${out} COPYONLY)
endfunction()

# orvella_flatc_cpp(SCHEMA OUTDIR): OUTDIR/<stem>_generated.h, the table
# accessors and verifier flatc makes from SCHEMA.
function(orvella_flatc_cpp schema outdir)
  get_filename_component(stem ${schema} NAME_WE)
  add_custom_command(
    OUTPUT ${outdir}/${stem}_generated.h
    COMMAND ${ORVELLA_FLATC} --cpp -o ${outdir} ${schema}
    DEPENDS ${schema}
    COMMENT "Generating ${stem}_generated.h"
    VERBATIM)
endfunction()
