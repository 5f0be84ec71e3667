# Native build with Debian's clang 14 and LLVM's C++ library (libc++) instead
# of g++ and libstdc++: a second compiler and a second standard library for
# the portable code, so that code one of them accepts by accident (a missing
# include, a non-standard extension) fails here as it would under MSVC.
# Every C++ library the tests and benchmarks link must itself be built
# against libc++: scripts/install-deps.sh builds GoogleTest, FlatBuffers and
# Google Benchmark so into ORVELLA_LIBCXX_DEPS_PREFIX, which is searched
# before the system's (libstdc++) copies.
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
# libc++'s own checks of its preconditions (an index past the end, a null
# string) stop the program instead of reading past a buffer.
set(CMAKE_CXX_FLAGS_INIT "-stdlib=libc++ -D_LIBCPP_ENABLE_ASSERTIONS=1")
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-stdlib=libc++")
endforeach()

get_filename_component(ORVELLA_SOURCE_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
if(NOT ORVELLA_LIBCXX_DEPS_PREFIX)
  set(ORVELLA_LIBCXX_DEPS_PREFIX "${ORVELLA_SOURCE_ROOT}/.deps/libcxx")
endif()
if(NOT EXISTS "${ORVELLA_LIBCXX_DEPS_PREFIX}/lib/cmake")
  message(FATAL_ERROR "No libraries built against libc++ in "
          "${ORVELLA_LIBCXX_DEPS_PREFIX}: run scripts/install-deps.sh")
endif()
list(PREPEND CMAKE_PREFIX_PATH "${ORVELLA_LIBCXX_DEPS_PREFIX}")
