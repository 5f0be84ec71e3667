# Finds the third-party libraries: zlib and FlatBuffers for the product,
# GoogleTest for the tests, Google Benchmark for the benchmarks.
# Natively they come from Debian's -dev packages; the Windows cross build
# finds FlatBuffers and GoogleTest under ORVELLA_DEPS_PREFIX, where
# scripts/install-deps.sh builds them with the cross toolchain.
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
find_package(FlatBuffers CONFIG REQUIRED)
if(TARGET flatbuffers::flatbuffers)
  set(ORVELLA_FLATBUFFERS flatbuffers::flatbuffers)
else()
  set(ORVELLA_FLATBUFFERS flatbuffers::flatbuffers_shared)
endif()

if(ORVELLA_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(ORVELLA_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()
