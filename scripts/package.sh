#!/usr/bin/env bash
# Builds the Windows host and writes its packages to dist/:
#   orvella-VERSION-windows-x64.zip  the install folder, ready to unzip and run
#   orvella-VERSION-windows-x64.msi  a per-machine Windows Installer package
# VERSION is the project's version (top-level CMakeLists.txt), e.g. 1.0.6+7.
#
# ORVELLA_ENGINE_DIR and ORVELLA_APP_BUNDLE set: the host is built against
# that engine and ships that app bundle (README, "Your engine and app
# bundle"), in build/windows-outside-engine; unset: the stand-in engine and
# its demo bundle, in build/windows.
# ORVELLA_PLUGINS_DIR (a folder of prebuilt plugin modules) and/or
# ORVELLA_PLUGIN_SOURCES (plugin source folders, separated by ";") set: the
# app's plugin modules come from there instead of our stand-ins (README,
# "Your plugin modules"); without an outside engine the build is then in
# build/windows-outside-plugins.
# ORVELLA_SIGN_PKCS12 (a .p12/.pfx file) and ORVELLA_SIGN_PASSWORD set: the
# executable, every DLL this build makes and the MSI are signed with
# Authenticode (osslsigncode). The password reaches osslsigncode through a
# pipe: never on a command line, in a log or in a file.
#
# Usage: scripts/package.sh [--dist DIR] [--build-dir DIR | --from-build DIR]
#   --dist DIR        where the packages go (default: dist/ in the source tree)
#   --build-dir DIR   where to build (default: the folder named above)
#   --from-build DIR  package a Windows build that is already made, as it is
#                     (no set-up, configuration or build)
# Prints one line per step (build, sign, zip, msi); a failing step is named
# and its log shown.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
package_py="$root/packaging/package.py"

# The password stays in this shell: no program started from here inherits it.
password=${ORVELLA_SIGN_PASSWORD-}
password_set=${ORVELLA_SIGN_PASSWORD+yes}
unset ORVELLA_SIGN_PASSWORD
pkcs12=${ORVELLA_SIGN_PKCS12-}

dist="$root/dist"
build=
from_build=
while [ $# -gt 0 ]; do
  case "$1" in
    --dist) dist=$2; shift 2 ;;
    --build-dir) build=$(realpath -m "$2"); shift 2 ;;
    --from-build) from_build=$2; shift 2 ;;
    *) echo "usage: $0 [--dist DIR] [--build-dir DIR | --from-build DIR]" >&2
       exit 2 ;;
  esac
done

say() { echo "package: $*"; }

work=$(mktemp -d "${TMPDIR:-/tmp}/orvella-package.XXXXXX")
trap 'rm -rf "$work"' EXIT

# step NAME COMMAND...: runs COMMAND with its output in NAME's log; on failure
# names the step, shows the log and ends the script.
step() {
  local name=$1
  shift
  if ! "$@" >>"$work/$name.log" 2>&1; then
    say "$name failed; its log:" >&2
    sed 's/^/  /' "$work/$name.log" >&2
    exit 1
  fi
}

fail() {
  say "$1 failed: $2" >&2
  exit 1
}

size_of() {
  stat -c %s "$1" | awk '{ printf "%.1f MiB", $1 / 1048576 }'
}

if [ -n "$pkcs12" ] && [ -z "$password_set" ]; then
  fail sign "ORVELLA_SIGN_PKCS12 is set but ORVELLA_SIGN_PASSWORD is not"
fi
if [ -z "$pkcs12" ] && [ -n "$password_set" ]; then
  fail sign "ORVELLA_SIGN_PASSWORD is set but ORVELLA_SIGN_PKCS12 is not"
fi
if [ -n "$pkcs12" ] && [ ! -f "$pkcs12" ]; then
  fail sign "ORVELLA_SIGN_PKCS12 ($pkcs12) is not a file"
fi

# ---- build: configure and build the product, install it into a staging
# folder.
engine_dir=${ORVELLA_ENGINE_DIR:+$(realpath -m "$ORVELLA_ENGINE_DIR")}
app_bundle=${ORVELLA_APP_BUNDLE:+$(realpath -m "$ORVELLA_APP_BUNDLE")}
plugins_dir=${ORVELLA_PLUGINS_DIR:+$(realpath -m "$ORVELLA_PLUGINS_DIR")}
plugin_sources=
IFS=';' read -ra folders <<<"${ORVELLA_PLUGIN_SOURCES-}"
for folder in "${folders[@]}"; do
  if [ -n "$folder" ]; then
    plugin_sources+="${plugin_sources:+;}$(realpath -m "$folder")"
  fi
done
if [ -n "$from_build" ]; then
  [ -d "$from_build" ] || fail build "$from_build is not a folder"
  build=$(cd "$from_build" && pwd)
  built="the existing build $build"
else
  "$root/scripts/install-deps.sh"
  if [ -z "$build" ] && [ -n "$engine_dir$app_bundle" ]; then
    build="$root/build/windows-outside-engine"
  elif [ -z "$build" ] && [ -n "$plugins_dir$plugin_sources" ]; then
    build="$root/build/windows-outside-plugins"
  elif [ -z "$build" ]; then
    build="$root/build/windows"
  fi
  built="$build"
  step build cmake --preset windows -S "$root" -B "$build" \
    -DORVELLA_ENGINE_DIR="$engine_dir" -DORVELLA_APP_BUNDLE="$app_bundle" \
    -DORVELLA_PLUGINS_DIR="$plugins_dir" \
    -DORVELLA_PLUGIN_SOURCES="$plugin_sources"
  step build cmake --build "$build" --target orvella -j "$(nproc)"
fi
info="$build/package-info.json"
[ -f "$info" ] || fail build "$build has no package-info.json (not a Windows build)"
stage="$work/stage"
step build cmake --install "$build" --prefix "$stage"
if [ "$(python3 "$package_py" info "$info" standin_engine)" = true ]; then
  engine="stand-in engine"
else
  engine="outside engine"
fi
plugins=$(python3 "$package_py" info "$info" plugins_from)
while read -r module; do
  [ -f "$stage/$module" ] || fail build "the install folder has no $module"
done < <(python3 "$package_py" info "$info" plugin_modules)
say "build: $built ($engine, $plugins), $(find "$stage" -type f | wc -l) files to ship"

name=$(python3 "$package_py" info "$info" name)
version=$(python3 "$package_py" info "$info" version)
base="$name-$version-windows-x64"

# ---- sign: Authenticode signatures on the binaries this build made.
# Tracing (bash -x) is off while the password is in a command.
sign() {
  local file=$1 flags=$-
  set +x
  step sign osslsigncode sign -pkcs12 "$pkcs12" \
    -readpass <(printf '%s' "$password") -n "$name" \
    -in "$file" -out "$file.signed"
  if [[ $flags == *x* ]]; then set -x; fi
  mv -f "$file.signed" "$file"
}
if [ -n "$pkcs12" ]; then
  count=0
  while read -r binary; do
    [ -f "$stage/$binary" ] || fail sign "the install folder has no $binary"
    sign "$stage/$binary"
    count=$((count + 1))
  done < <(python3 "$package_py" info "$info" own_binaries)
  say "sign: $count binaries ($(python3 "$package_py" info "$info" own_binaries |
    paste -sd ' ')) signed with $pkcs12"
else
  say "sign: unsigned (set ORVELLA_SIGN_PKCS12 and ORVELLA_SIGN_PASSWORD to sign)"
fi

mkdir -p "$dist"
dist=$(cd "$dist" && pwd)

# ---- zip: the install folder as it is.
step zip python3 "$package_py" zip "$stage" "$info" "$work/$base.zip"
mv -f "$work/$base.zip" "$dist/$base.zip"
say "zip: $dist/$base.zip ($(size_of "$dist/$base.zip"))"

# ---- msi: the Windows Installer package, signed like the binaries.
step msi python3 "$package_py" msi "$stage" "$info" "$work/$base.msi"
signed=unsigned
if [ -n "$pkcs12" ]; then
  sign "$work/$base.msi"
  signed=signed
fi
mv -f "$work/$base.msi" "$dist/$base.msi"
say "msi: $dist/$base.msi ($(size_of "$dist/$base.msi"), $signed)"
