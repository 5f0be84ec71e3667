#!/usr/bin/env bash
# Installs what the project needs on a Debian 12 machine and builds the
# libraries that Debian does not ship for the mingw-w64 cross toolchain.
# Idempotent: packages already present are not touched, and the cross-built
# libraries are cached in .deps/ (ignored by git), so a second run takes
# seconds. Prints one line per thing it installs or builds, with the time it
# took; a step that fails shows its errors, then its whole output.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
usage="Usage: scripts/install-deps.sh
Installs the Debian packages the project needs (apt-get, through sudo when
not run as root) and builds FlatBuffers and GoogleTest for the mingw-w64
cross toolchain into .deps/. To fetch FlatBuffers' Debian sources it enables
apt's source index (deb-src) for the whole system, once. Takes no arguments;
with everything in place it changes nothing and takes seconds."
source "$root/scripts/options.sh"
source "$root/scripts/failure-log.sh"
no_arguments "$@"
deps="$root/.deps"
prefix="$deps/mingw"
toolchain="$root/cmake/mingw-w64-x86_64.cmake"

packages=(
  build-essential cmake ninja-build pkg-config python3 dpkg-dev
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix
  binutils-mingw-w64-x86-64 mingw-w64-tools
  wine wine64 xvfb xauth x11-apps
  libflatbuffers-dev flatbuffers-compiler zlib1g-dev libz-mingw-w64-dev
  nlohmann-json3-dev libmsgpack-cxx-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev clang-format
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

# FlatBuffers for the cross toolchain, from Debian's source package of the
# version installed natively, so that both builds speak the same library.
build_flatbuffers() {
  if ! ls /var/lib/apt/lists/*_source_Sources* >/dev/null 2>&1; then
    echo "enabling apt's source index"
    for f in /etc/apt/sources.list.d/debian.sources; do
      [ -f "$f" ] && as_root sed -i 's/^Types: deb$/Types: deb deb-src/' "$f"
    done
    if [ -f /etc/apt/sources.list ] && grep -q '^deb ' /etc/apt/sources.list; then
      grep '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' |
        as_root tee /etc/apt/sources.list.d/orvella-src.list >/dev/null
    fi
    as_root apt-get update
  fi
  local src="$deps/src/flatbuffers"
  rm -rf "$src" && mkdir -p "$src"
  (cd "$src" && apt-get source --download-only "flatbuffers=$fb_version" &&
     dpkg-source -x ./*.dsc tree)
  cmake -S "$src/tree" -B "$src/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DFLATBUFFERS_BUILD_TESTS=OFF \
    -DFLATBUFFERS_BUILD_FLATC=OFF -DFLATBUFFERS_BUILD_FLATHASH=OFF \
    -DCMAKE_CROSSCOMPILING_EMULATOR=
  cmake --build "$src/build"
  cmake --install "$src/build"
  rm -rf "$src"
  touch "$fb_stamp"
}

# GoogleTest for the cross toolchain, from Debian's googletest sources.
build_googletest() {
  local build="$deps/build/googletest"
  rm -rf "$build"
  cmake -S /usr/src/googletest -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -Dgtest_disable_pthreads=OFF \
    -DCMAKE_CROSSCOMPILING_EMULATOR=
  cmake --build "$build"
  cmake --install "$build"
  rm -rf "$build"
  touch "$gt_stamp"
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
fb_stamp="$prefix/flatbuffers-$fb_version.stamp"
if [ ! -f "$fb_stamp" ]; then
  step "building FlatBuffers $fb_version for mingw-w64" build_flatbuffers
  done_something=yes
fi

gt_version=$(dpkg-query -W -f='${Version}' googletest)
gt_stamp="$prefix/googletest-$gt_version.stamp"
if [ ! -f "$gt_stamp" ]; then
  step "building GoogleTest $gt_version for mingw-w64" build_googletest
  done_something=yes
fi

if [ -z "$done_something" ]; then
  echo "install-deps: all ${#packages[@]} Debian packages and the mingw-w64" \
       "FlatBuffers $fb_version and GoogleTest $gt_version are in place"
fi
