# Cross toolchain for the 64-bit Windows build with mingw-w64. The -posix
# compilers are required: the -win32 thread model has no std::thread or
# std::mutex. Programs and DLLs link the C++ run-time statically so that they
# run from their folder without the toolchain's DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ORVELLA_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${ORVELLA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORVELLA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ORVELLA_MINGW_TRIPLE}-windres)

get_filename_component(ORVELLA_SOURCE_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
if(NOT ORVELLA_DEPS_PREFIX)
  set(ORVELLA_DEPS_PREFIX "${ORVELLA_SOURCE_ROOT}/.deps/mingw")
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${ORVELLA_MINGW_TRIPLE} ${ORVELLA_DEPS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Test programs run under Wine through a wrapper that owns the Wine prefix.
set(CMAKE_CROSSCOMPILING_EMULATOR "${ORVELLA_SOURCE_ROOT}/scripts/wine-run.sh")
set(ZLIB_USE_STATIC_LIBS ON)
