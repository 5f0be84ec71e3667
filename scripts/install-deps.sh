#!/usr/bin/env bash
# Installs what the project needs on a Debian 12 machine and builds the
# libraries that Debian does not ship for the mingw-w64 cross toolchain, nor
# against LLVM's libc++ (the native clang build).
# Idempotent: packages already present are not touched, and the cross-built
# libraries are cached in .deps/ (ignored by git), so a second run takes
# seconds. Prints one line per thing it installs or builds, with the time it
# took; a step that fails shows its errors, then its whole output.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
usage="Usage: scripts/install-deps.sh
Installs the Debian packages the project needs (apt-get, through sudo when
not run as root) and builds FlatBuffers and GoogleTest for the mingw-w64
cross toolchain into .deps/mingw, and FlatBuffers, GoogleTest and Google
Benchmark against clang's libc++ into .deps/libcxx. To fetch the Debian
sources of FlatBuffers and Google Benchmark it enables apt's source index
(deb-src) for the whole system, once. Takes no arguments;
with everything in place it changes nothing and takes seconds."
source "$root/scripts/options.sh"
source "$root/scripts/failure-log.sh"
no_arguments "$@"
deps="$root/.deps"
prefix="$deps/mingw"
toolchain="$root/cmake/mingw-w64-x86_64.cmake"
libcxx_prefix="$deps/libcxx"
libcxx_toolchain="$root/cmake/clang-libcxx.cmake"

packages=(
  build-essential cmake ninja-build pkg-config python3 dpkg-dev
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix
  binutils-mingw-w64-x86-64 mingw-w64-tools
  wine wine64 xvfb xauth x11-apps
  libflatbuffers-dev flatbuffers-compiler zlib1g-dev libz-mingw-w64-dev
  nlohmann-json3-dev libmsgpack-cxx-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev clang-format
  # The native clang build's C++ library (cmake/clang-libcxx.cmake).
  libc++-14-dev libc++abi-14-dev
  # Packaging: MSI (wixl, msitools), the per-user setup program (nsis),
  # Authenticode signing; the packaging
  # tests' certificates, ZIP reader and MSVC-format import library
  # (llvm-dlltool); the shipped binaries' check reads PE headers with pefile.
  # The MSI's package code and dates are fixed after wixl through libmsi's
  # GObject bindings (packaging/msi_stamp.py).
  wixl msitools nsis osslsigncode openssl unzip llvm-14 python3-pefile
  gir1.2-libmsi-1.0 python3-gi
  # A release's check reads the files of its setup program (the NSIS
  # installer, with its uninstaller) and the MSI's cabinet with 7-Zip (7zz).
  7zip
  # The update test reads the winget manifests (YAML) and checks them
  # against winget's JSON schemas.
  python3-yaml python3-jsonschema
  # The start-up benchmark counts each program's system calls to its first
  # window with strace.
  strace
  # Crash dumps: scripts/symbolize.sh reads them with lldb.
  lldb-16
)

# step TEXT COMMAND...: prints "TEXT ..." and runs COMMAND with its output in
# a log, then ends the line with the time taken; on failure shows the log.
step() { logged_step install-deps "$@"; }

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

install_packages() {
  as_root apt-get update
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y \
    --no-install-recommends "$@"
}

enable_source_index() {
  ls /var/lib/apt/lists/*_source_Sources* >/dev/null 2>&1 && return
  echo "enabling apt's source index"
  for f in /etc/apt/sources.list.d/debian.sources; do
    [ -f "$f" ] && as_root sed -i 's/^Types: deb$/Types: deb deb-src/' "$f"
  done
  if [ -f /etc/apt/sources.list ] && grep -q '^deb ' /etc/apt/sources.list; then
    grep '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' |
      as_root tee /etc/apt/sources.list.d/orvella-src.list >/dev/null
  fi
  as_root apt-get update
}

# unpack_source PACKAGE VERSION: Debian's source package PACKAGE=VERSION,
# unpacked into $deps/src/PACKAGE/tree (fetched once per run of this script).
unpack_source() {
  local src="$deps/src/$1"
  [ -d "$src/tree" ] && return
  enable_source_index
  rm -rf "$src" && mkdir -p "$src"
  (cd "$src" && apt-get source --download-only "$1=$2" &&
     dpkg-source -x ./*.dsc tree)
}

# build_cmake_project SOURCE BUILD TOOLCHAIN PREFIX [CMAKE OPTION...]:
# configures SOURCE with TOOLCHAIN, builds it in BUILD and installs it into
# PREFIX.
build_cmake_project() {
  local source=$1 build=$2 toolchain_file=$3 install_prefix=$4
  shift 4
  rm -rf "$build"
  cmake -S "$source" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain_file" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$install_prefix" "$@"
  cmake --build "$build"
  cmake --install "$build"
  rm -rf "$build"
}

# FlatBuffers, from Debian's source package of the version installed
# natively, so that every build speaks the same library: for the cross
# toolchain (PREFIX .deps/mingw) or against libc++ (.deps/libcxx).
build_flatbuffers() {
  local toolchain_file=$1 install_prefix=$2
  unpack_source flatbuffers "$fb_version"
  build_cmake_project "$deps/src/flatbuffers/tree" "$deps/build/flatbuffers" \
    "$toolchain_file" "$install_prefix" -DFLATBUFFERS_BUILD_TESTS=OFF \
    -DFLATBUFFERS_BUILD_FLATC=OFF -DFLATBUFFERS_BUILD_FLATHASH=OFF \
    -DCMAKE_CROSSCOMPILING_EMULATOR=
}

# GoogleTest from Debian's googletest sources, for the cross toolchain or
# against libc++.
build_googletest() {
  local toolchain_file=$1 install_prefix=$2
  build_cmake_project /usr/src/googletest "$deps/build/googletest" \
    "$toolchain_file" "$install_prefix" -Dgtest_disable_pthreads=OFF \
    -DCMAKE_CROSSCOMPILING_EMULATOR=
}

# Google Benchmark against libc++, from Debian's source package of the
# version installed natively (the native clang build compiles the
# benchmarks).
build_benchmark() {
  unpack_source benchmark "$bm_version"
  build_cmake_project "$deps/src/benchmark/tree" "$deps/build/benchmark" \
    "$libcxx_toolchain" "$libcxx_prefix" -DGIT_VERSION="${bm_version%%-*}" \
    -DBENCHMARK_ENABLE_TESTING=OFF -DBENCHMARK_ENABLE_GTEST_TESTS=OFF \
    -DBENCHMARK_ENABLE_WERROR=OFF
}

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done
done_something=
if [ ${#missing[@]} -gt 0 ]; then
  step "installing ${#missing[@]} Debian packages (${missing[*]})" \
    install_packages "${missing[@]}"
  done_something=yes
fi

fb_version=$(dpkg-query -W -f='${Version}' libflatbuffers-dev)
gt_version=$(dpkg-query -W -f='${Version}' googletest)
bm_version=$(dpkg-query -W -f='${Version}' libbenchmark-dev)
fb_stamp="$prefix/flatbuffers-$fb_version.stamp"
gt_stamp="$prefix/googletest-$gt_version.stamp"
libcxx_fb_stamp="$libcxx_prefix/flatbuffers-$fb_version.stamp"
libcxx_gt_stamp="$libcxx_prefix/googletest-$gt_version.stamp"
bm_stamp="$libcxx_prefix/benchmark-$bm_version.stamp"
# The libc++ toolchain file refuses a prefix without libraries; the first
# library built there makes its folder.
mkdir -p "$libcxx_prefix/lib/cmake"
rm -rf "$deps/src"  # sources an interrupted run left half unpacked
# build_once STAMP TEXT COMMAND...: runs COMMAND as a step named TEXT
# unless STAMP exists, and makes STAMP when it succeeds.
build_once() {
  local stamp=$1 text=$2
  shift 2
  [ -f "$stamp" ] && return
  step "$text" "$@"
  touch "$stamp"
  done_something=yes
}
build_once "$fb_stamp" "building FlatBuffers $fb_version for mingw-w64" \
  build_flatbuffers "$toolchain" "$prefix"
build_once "$gt_stamp" "building GoogleTest $gt_version for mingw-w64" \
  build_googletest "$toolchain" "$prefix"
build_once "$libcxx_fb_stamp" \
  "building FlatBuffers $fb_version against libc++" \
  build_flatbuffers "$libcxx_toolchain" "$libcxx_prefix"
build_once "$libcxx_gt_stamp" \
  "building GoogleTest $gt_version against libc++" \
  build_googletest "$libcxx_toolchain" "$libcxx_prefix"
build_once "$bm_stamp" \
  "building Google Benchmark $bm_version against libc++" build_benchmark
rm -rf "$deps/src"

if [ -z "$done_something" ]; then
  echo "install-deps: all ${#packages[@]} Debian packages, the mingw-w64" \
       "FlatBuffers $fb_version and GoogleTest $gt_version, and the libc++" \
       "FlatBuffers, GoogleTest and Google Benchmark $bm_version are in place"
fi
