#!/usr/bin/env bash
# Builds the Windows host and writes its packages to dist/:
#   orvella-VERSION-windows-x64.zip  the install folder, ready to unzip and run
#   orvella-VERSION-windows-x64.msi  a per-machine Windows Installer package
#   orvella-VERSION-windows-x64-setup.exe
#                                    a per-user setup program (no
#                                    administrator needed)
#   orvella-VERSION-windows-x64-symbols.zip
#                                    a symbol store of the binaries this
#                                    build made: each shipped binary, its
#                                    PDB and its DWARF debug file, keyed by
#                                    code id and debug id, and the index
#                                    symbols.json, for turning crash dumps
#                                    into function, file and line
#                                    (scripts/symbolize.sh, lldb, gdb,
#                                    Windows debuggers)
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
# ORVELLA_SIGN_PKCS12 (a .p12/.pfx file) and its password given: the
# binaries this build made, the MSI, the setup program and its uninstaller
# are signed with Authenticode (osslsigncode). The password comes from the
# file named by ORVELLA_SIGN_PASSWORD_FILE, from descriptor N
# (--password-fd N), or from ORVELLA_SIGN_PASSWORD, for CI systems that only
# have variables: the file's or the descriptor's content without its final
# line end. The variable, readable in /proc/PID/environ by the user's own
# processes as long as a process started with it lives, is handed to a new
# instance of this script on a descriptor before anything else runs, and
# dropped from its environment; no process of the run has it there. The
# password reaches osslsigncode through a pipe: never on a command line, in
# a log, in a file or in a trace (bash -x).
# ORVELLA_SIGN_TIMESTAMP_URL (an RFC 3161 time-stamping server) set as well:
# every signature carries a timestamp from it, so that it stays valid after
# the certificate expires; when the server fails, the sign step fails.
# Without it the signing time is the source date (SOURCE_DATE_EPOCH, else
# the last commit's time), so that signed packages are reproducible.
#
# ORVELLA_UPDATE_URL and ORVELLA_UPDATE_PUBLIC_KEY set: the build updates
# itself from that feed (update/README.md); they are passed to
# CMake as the engine's variables are (scripts/build-settings.sh).
# ORVELLA_UPDATE_SIGNING_KEY (update-key.private of scripts/update-key.sh)
# set: the release's feed is written beside the packages as update.json,
# signed (update.json.sig) and checked against the build's public key; it
# expires ORVELLA_UPDATE_FEED_DAYS (default 90) days after the source date.
# The key's password comes from ORVELLA_UPDATE_SIGNING_PASSWORD_FILE, from
# descriptor N (--update-password-fd N), from ORVELLA_UPDATE_SIGNING_PASSWORD
# (kept out of every process's environment as the signing password is), or
# is asked for on the terminal; it reaches openssl through a pipe only.
#
# The binaries this build made (package-info.json's own_binaries) ship
# stripped of symbols and debug data, which go to the symbols archive; the
# binaries from outside (an outside engine library, prebuilt plugin modules)
# ship byte for byte as given.
#
# A build folder given with --build-dir keeps its configuration: of the
# four variables above, only those set in the environment are passed to
# CMake, and one whose value differs from the folder's stops the packaging,
# naming both (reconfigure the folder with cmake to change it).
#
# Every package is made in a work folder inside DIST and renamed into DIST
# once all steps succeeded: a failed run leaves DIST as it was. A run that
# is killed (SIGKILL runs no clean-up) leaves its work folders behind: the
# next run removes them (scripts/run-folders.sh).
#
# Usage: scripts/package.sh [--dist DIR] [--build-dir DIR | --from-build DIR]
#                           [--signatures DIR] [--password-fd N]
#                           [--update-password-fd N] [--release-url URL]
#   --dist DIR        where the packages go (default: dist/ in the source tree)
#   --build-dir DIR   where to build (default: the folder named above)
#   --from-build DIR  package a Windows build that is already made, as it is
#                     (no set-up, configuration or build): the files beside
#                     its executable and its data/, each plugin module
#                     checked again for its entry point
#   --signatures DIR  instead of signing, attach the signatures of a
#                     release (packaging/release_signatures.py writes them:
#                     PATH.sig for each binary, PACKAGE.sig for the MSI and
#                     the setup program, uninstall.exe.sig), so that a
#                     rebuild of its commit can be compared with it byte for
#                     byte (scripts/verify-release.sh); a file without one
#                     stays unsigned (update.json.sig: the feed's, attached
#                     when it signs the rebuilt feed with the build's key)
#   --password-fd N   read the signing password from descriptor N (instead
#                     of ORVELLA_SIGN_PASSWORD_FILE or ORVELLA_SIGN_PASSWORD)
#   --update-password-fd N
#                     read the update signing key's password from descriptor
#                     N (instead of ORVELLA_UPDATE_SIGNING_PASSWORD_FILE or
#                     ORVELLA_UPDATE_SIGNING_PASSWORD)
#   --release-url URL where the packages will be published (https://): also
#                     writes the winget manifests (winget/, manifest version
#                     1.10.0) and the Scoop manifest (NAME.json) of the
#                     release, with the packages' addresses and SHA-256s
#   -h, --help        this text
# Prints one line per step (build, toolchain, strip, sign, zip, symbols, msi,
# setup, and feed, winget, scoop when made); a failing step is named and its
# log shown.

# The passwords in ORVELLA_SIGN_PASSWORD and ORVELLA_UPDATE_SIGNING_PASSWORD:
# this process's /proc/PID/environ keeps them, unset or not, and so does
# every process forked from it, so before anything is forked the script
# starts again without them, reading them from pipes (--password-fd,
# --update-password-fd). Tracing is off meanwhile (bash -x, or xtrace
# inherited through SHELLOPTS) and passed on; the braces' trace goes
# nowhere.
{ tracing=${-//[^x]/}; set +x; } 2>/dev/null
restart=()
if [ -n "${ORVELLA_SIGN_PASSWORD+set}" ]; then
  exec {password_fd}<<<"$ORVELLA_SIGN_PASSWORD"
  unset ORVELLA_SIGN_PASSWORD
  restart+=(--password-fd "$password_fd")
fi
if [ -n "${ORVELLA_UPDATE_SIGNING_PASSWORD+set}" ]; then
  exec {update_password_fd}<<<"$ORVELLA_UPDATE_SIGNING_PASSWORD"
  unset ORVELLA_UPDATE_SIGNING_PASSWORD
  restart+=(--update-password-fd "$update_password_fd")
fi
if [ ${#restart[@]} -gt 0 ]; then
  exec "$BASH" ${tracing:+-x} "${BASH_SOURCE[0]}" "${restart[@]}" "$@"
fi
if [ -n "$tracing" ]; then set -x; fi

set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
package_py="$root/packaging/package.py"
store_py="$root/packaging/symbol_store.py"
pkcs12=${ORVELLA_SIGN_PKCS12-}
timestamp_url=${ORVELLA_SIGN_TIMESTAMP_URL-}
objcopy=x86_64-w64-mingw32-objcopy

usage() {
  sed -n '/^# Usage:/,/its log shown\.$/s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"
}

source "$root/scripts/options.sh"
source "$root/scripts/failure-log.sh"
source "$root/scripts/build-settings.sh"

# A command line this script cannot follow: the reason on standard error, as
# every script of the project says it; exit status 2.
refuse() { usage_error "$*"; }

dist="$root/dist"
build=
from_build=
signatures=
release_url=
password_fd=
update_password_fd=
password_twice="the signing password is given more than one way (of"
password_twice+=" ORVELLA_SIGN_PASSWORD_FILE, --password-fd and"
password_twice+=" ORVELLA_SIGN_PASSWORD): give it one way"
update_password_twice="the update signing key's password is given more than"
update_password_twice+=" one way (of ORVELLA_UPDATE_SIGNING_PASSWORD_FILE,"
update_password_twice+=" --update-password-fd and"
update_password_twice+=" ORVELLA_UPDATE_SIGNING_PASSWORD): give it one way"
while [ $# -gt 0 ]; do
  case "$1" in
    -h | --help)
      usage
      exit 0
      ;;
    --dist | --build-dir | --from-build | --signatures)
      if [ $# -lt 2 ] || [ -z "$2" ] || [[ $2 == -* ]]; then
        refuse "$1 needs a folder"
      fi
      case "$1" in
        --dist) dist=$2 ;;
        --build-dir) build=$(realpath -m "$2") ;;
        --from-build) from_build=$2 ;;
        --signatures) signatures=$(realpath -m "$2") ;;
      esac
      shift 2
      ;;
    --password-fd)
      if [ $# -lt 2 ] || ! [[ $2 =~ ^[0-9]+$ ]]; then
        refuse "--password-fd needs a descriptor number"
      fi
      [ -z "$password_fd" ] || refuse "$password_twice"
      password_fd=$2
      shift 2
      ;;
    --update-password-fd)
      if [ $# -lt 2 ] || ! [[ $2 =~ ^[0-9]+$ ]]; then
        refuse "--update-password-fd needs a descriptor number"
      fi
      [ -z "$update_password_fd" ] || refuse "$update_password_twice"
      update_password_fd=$2
      shift 2
      ;;
    --release-url)
      if [ $# -lt 2 ] || [ -z "$2" ] || [[ $2 == -* ]]; then
        refuse "--release-url needs an address"
      fi
      [[ $2 =~ ^https://[^[:space:]/?#]+(/[^[:space:]?#]*)?$ ]] ||
        refuse "--release-url needs an https:// address, not $2"
      release_url=$2
      shift 2
      ;;
    *) refuse "unknown option '$1'" ;;
  esac
done
if [ -n "$build" ] && [ -n "$from_build" ]; then
  refuse "--build-dir and --from-build exclude each other: --build-dir" \
    "builds a folder, --from-build packages one already built"
fi
if [ -n "$from_build" ] && [ ! -d "$from_build" ]; then
  refuse "--from-build: $from_build is not a folder"
fi
if [ -n "$signatures" ] && [ ! -d "$signatures" ]; then
  refuse "--signatures: $signatures is not a folder"
fi

if [ -n "$password_fd" ] && [ -n "${ORVELLA_SIGN_PASSWORD_FILE+set}" ]; then
  refuse "$password_twice"
fi
if [ -n "$update_password_fd" ] &&
  [ -n "${ORVELLA_UPDATE_SIGNING_PASSWORD_FILE+set}" ]; then
  refuse "$update_password_twice"
fi
# read_password FD FILE OPTION VARIABLE TARGET: a password from descriptor
# FD, or else from the file FILE (named by the environment variable
# VARIABLE), without its final line end, into the variable TARGET (never
# traced).
read_password() {
  { set +x; } 2>/dev/null
  local fd=$1 file=$2 option=$3 variable=$4 password_read=
  if [ -n "$fd" ]; then
    { : <&"$fd"; } 2>/dev/null ||
      refuse "$option $fd: no such descriptor is open"
    IFS= read -r -d '' password_read <&"$fd" || true
    if [ "$fd" -gt 2 ]; then exec {fd}<&-; fi
  else
    [ -f "$file" ] && [ -r "$file" ] ||
      refuse "$variable ($file) is not a readable file"
    IFS= read -r -d '' password_read <"$file" || true
  fi
  case $password_read in
    *$'\r\n') password_read=${password_read%$'\r\n'} ;;
    *$'\n') password_read=${password_read%$'\n'} ;;
  esac
  printf -v "$5" '%s' "$password_read"
  if [ -n "$tracing" ]; then set -x; fi
}
password=
password_set=
if [ -n "$password_fd" ] || [ -n "${ORVELLA_SIGN_PASSWORD_FILE+set}" ]; then
  read_password "$password_fd" "${ORVELLA_SIGN_PASSWORD_FILE-}" \
    --password-fd ORVELLA_SIGN_PASSWORD_FILE password
  password_set=yes
fi
update_password=
update_password_set=
if [ -n "$update_password_fd" ] ||
  [ -n "${ORVELLA_UPDATE_SIGNING_PASSWORD_FILE+set}" ]; then
  read_password "$update_password_fd" \
    "${ORVELLA_UPDATE_SIGNING_PASSWORD_FILE-}" --update-password-fd \
    ORVELLA_UPDATE_SIGNING_PASSWORD_FILE update_password
  update_password_set=yes
fi
update_key=${ORVELLA_UPDATE_SIGNING_KEY-}

say() { echo "package: $*"; }

source "$root/scripts/run-folders.sh"
clear_dead_runs "${TMPDIR:-/tmp}" orvella-package
work=$(mktemp -d "${TMPDIR:-/tmp}/orvella-package.$run_id.XXXXXX")
# The packages' work folder inside dist/, once made, and dist/ itself when
# this run made it (removed if it stays empty).
made=
new_dist=
trap 'rm -rf "$work" ${made:+"$made"}
  if [ -n "$new_dist" ]; then rmdir "$new_dist" 2>/dev/null || true; fi' EXIT

# step NAME COMMAND...: runs COMMAND with its output in NAME's log; on failure
# names the step, shows the log and ends the script.
step() {
  local name=$1
  shift
  if ! "$@" >>"$work/$name.log" 2>&1; then
    say "$name failed; its log:" >&2
    show_failure_log "$work/$name.log"
    left_as_it_was
    exit 1
  fi
}

# fail STEP MESSAGE...
fail() {
  say "$1 failed: ${*:2}" >&2
  left_as_it_was
  exit 1
}

left_as_it_was() {
  if [ -n "$made" ]; then say "nothing was written to $dist" >&2; fi
}

# The source date (SOURCE_DATE_EPOCH, else the last commit's time): the
# stamp of every binary, at link and at strip, and the date of every file
# in the packages. Exported, so that the configuration, objcopy and the
# packaging steps take the same one; a build that is already made keeps
# the one it was linked with (package-info.json).
source_date=$(python3 "$package_py" source-date)
export SOURCE_DATE_EPOCH=$source_date
# The packages do not depend on the caller's time zone or umask either: ZIP
# and cabinet dates are written in UTC and modes set explicitly, and this
# keeps the staged copies' modes the same everywhere.
export TZ=UTC
umask 022

size_of() {
  stat -c %s "$1" | awk '{ printf "%.1f MiB", $1 / 1048576 }'
}

if [ -n "$pkcs12" ] && [ -z "$password_set" ]; then
  fail sign "ORVELLA_SIGN_PKCS12 is set but no password is given" \
    "(ORVELLA_SIGN_PASSWORD_FILE, --password-fd or ORVELLA_SIGN_PASSWORD)"
fi
if [ -z "$pkcs12" ] && [ -n "$password_set" ]; then
  fail sign "a signing password is given but ORVELLA_SIGN_PKCS12 is not set"
fi
if [ -n "$pkcs12" ] && [ ! -f "$pkcs12" ]; then
  fail sign "ORVELLA_SIGN_PKCS12 ($pkcs12) is not a file"
fi
if [ -n "$timestamp_url" ] && [ -z "$pkcs12" ]; then
  fail sign "ORVELLA_SIGN_TIMESTAMP_URL is set but ORVELLA_SIGN_PKCS12 is not"
fi
if [ -n "$signatures" ] && [ -n "$pkcs12" ]; then
  fail sign "--signatures attaches a release's signatures; it signs" \
    "nothing with ORVELLA_SIGN_PKCS12"
fi
if [ -z "$update_key" ] && [ -n "$update_password_set" ]; then
  fail feed "an update signing key's password is given but" \
    "ORVELLA_UPDATE_SIGNING_KEY is not set"
fi
if [ -n "$update_key" ] && [ ! -f "$update_key" ]; then
  fail feed "ORVELLA_UPDATE_SIGNING_KEY ($update_key) is not a file"
fi
if [ -n "$update_key" ] && [ -n "$signatures" ]; then
  fail feed "--signatures attaches a release's signatures; it signs" \
    "nothing with ORVELLA_UPDATE_SIGNING_KEY"
fi
feed_days=${ORVELLA_UPDATE_FEED_DAYS:-90}
[[ $feed_days =~ ^[1-9][0-9]{0,3}$ ]] ||
  fail feed "ORVELLA_UPDATE_FEED_DAYS ($feed_days) is not 1 to 9999 days"
if [ -n "$update_key" ] && [ -z "$update_password_set" ]; then
  [ -t 0 ] || fail feed "ORVELLA_UPDATE_SIGNING_KEY is set but no password" \
    "is given (ORVELLA_UPDATE_SIGNING_PASSWORD_FILE, --update-password-fd" \
    "or ORVELLA_UPDATE_SIGNING_PASSWORD), and there is no terminal to ask" \
    "for it on"
  { set +x; } 2>/dev/null
  read -r -s -p "Password for $update_key: " update_password
  echo
  if [ -n "$tracing" ]; then set -x; fi
fi

# ---- build: configure and build the product, install it into a staging
# folder, with the engine, app bundle and plugin settings of the environment
# (scripts/build-settings.sh).
build_configuration "$build" ||
  fail build "$configuration_problem; unset it to package the folder as" \
    "configured, or reconfigure the folder with cmake"

if [ -n "$from_build" ]; then
  build=$(cd "$from_build" && pwd)
  built="the existing build $build"
else
  "$root/scripts/install-deps.sh"
  [ -n "$build" ] || build=$(default_build_folder windows)
  built="$build"
  step build cmake --preset windows -S "$root" -B "$build" \
    ${configuration[@]+"${configuration[@]}"}
  step build cmake --build "$build" --target orvella -j "$(nproc)"
fi
info="$build/package-info.json"
[ -f "$info" ] || fail build "$build has no package-info.json (not a Windows build)"
# (A build configured before package-info.json had its source date keeps
# the one computed above.)
if [ -n "$from_build" ] &&
  linked=$(python3 "$package_py" info "$info" source_date_epoch 2>/dev/null)
then
  source_date=$linked
  export SOURCE_DATE_EPOCH=$source_date
fi
stage="$work/stage"
step build cmake --install "$build" --prefix "$stage"
if [ "$(python3 "$package_py" info "$info" standin_engine)" = true ]; then
  engine="stand-in engine"
else
  engine="outside engine"
fi
plugins=$(python3 "$package_py" info "$info" plugins_from)
module_list=$(python3 "$package_py" info "$info" plugin_modules) ||
  fail build "the list of plugin modules cannot be read from $info"
while read -r module; do
  [ -z "$module" ] || [ -f "$stage/$module" ] ||
    fail build "the install folder has no $module"
done <<<"$module_list"
say "build: $built ($engine, $plugins), $(find "$stage" -type f | wc -l) files to ship"
# What a rebuild must have to give the same bytes: the source date and the
# versions of the Debian packages whose output lands in the packages.
toolchain=$(dpkg-query -W -f='${Package} ${Version}, ' \
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev \
  libz-mingw-w64-dev libflatbuffers-dev wixl gir1.2-libmsi-1.0 nsis \
  osslsigncode 2>/dev/null) || toolchain="unknown (no dpkg), "
# The python3 the packaging runs is the first on the PATH, which need not be
# Debian's: named by the interpreter it starts, and its package if any.
read -r python_version python_executable < <(python3 -c \
  'import platform, sys; print(platform.python_version(), sys.executable)')
python_package=$(dpkg-query -S "$(realpath "$python_executable")" 2>/dev/null |
  sed -n '1s/: .*//p') || true
if [ -n "$python_package" ]; then
  toolchain+="python3 $python_version ($python_executable, Debian's"
  toolchain+=" $(dpkg-query -W -f='${Package} ${Version}' "$python_package"))"
else
  toolchain+="python3 $python_version ($python_executable, not from a Debian"
  toolchain+=" package)"
fi
say "toolchain: source date $source_date ($(date -u -d "@$source_date" \
  '+%Y-%m-%d %H:%M:%S UTC')); $toolchain"

name=$(python3 "$package_py" info "$info" name)
version=$(python3 "$package_py" info "$info" version)
base="$name-$version-windows-x64"

# The binaries this build made, relative to the install folder: the ones to
# strip and to sign. Everything else in the folder ships as given. A list
# that cannot be read, or is empty, stops the packaging before anything is
# stripped or signed.
own_list=$(python3 "$package_py" info "$info" own_binaries) ||
  fail strip "the list of binaries this build made cannot be read from $info"
[ -n "$own_list" ] || fail strip "$info lists no binaries this build made"
mapfile -t own_binaries <<<"$own_list"
for binary in "${own_binaries[@]}"; do
  [ -f "$stage/$binary" ] || fail strip "the install folder has no $binary"
done
# Every binary to ship is listed as this build's or as from outside, and
# each plugin module still exports its entry point: a file changed in the
# build folder since it was configured is caught here.
step check python3 "$package_py" check "$stage" "$info"

# ---- strip: each binary's symbols and debug data into NAME.debug, the
# shipped copy stripped and tied to it by a debug link (file name and CRC).
symbols="$work/symbols"
mkdir -p "$symbols"
# (Called through step, where errexit does not hold: each command is
# chained.)
strip_binary() {
  local binary=$1 debug="$symbols/$1.debug"
  mkdir -p "$(dirname "$debug")" &&
    "$objcopy" --only-keep-debug "$stage/$binary" "$debug" &&
    "$objcopy" --strip-all "$stage/$binary" &&
    (cd "$(dirname "$debug")" &&
      "$objcopy" --add-gnu-debuglink="$(basename "$debug")" "$stage/$binary")
}
for binary in "${own_binaries[@]}"; do
  step strip strip_binary "$binary"
done
say "strip: ${#own_binaries[@]} binaries, debug data kept apart"

# ---- sign: Authenticode signatures on the binaries this build made.
# Tracing (bash -x) is off while the password is in a command.
# attach FILE NAME: with --signatures, gives FILE the release's signature
# NAME.sig, if there is one. osslsigncode writes the file even when it cannot
# verify the signature (an untrusted certificate, or a rebuild that differs
# from the release): the comparison with the release judges it.
attach() {
  local file=$1 signature="$signatures/$2.sig"
  [ -f "$signature" ] || return 0
  osslsigncode attach-signature -sigin "$signature" -in "$file" \
    -out "$file.signed" >>"$work/sign.log" 2>&1 || true
  [ -f "$file.signed" ] ||
    fail sign "the signature $signature cannot be attached to $(basename "$file")"
  mv -f "$file.signed" "$file"
  attached=$((attached + 1))
}
attached=0
sign() {
  local file=$1 flags=$- stamp=()
  if [ -n "$timestamp_url" ]; then
    stamp=(-ts "$timestamp_url")
  else
    stamp=(-time "$source_date")
  fi
  { set +x; } 2>/dev/null
  if ! osslsigncode sign -pkcs12 "$pkcs12" \
    -readpass <(printf '%s' "$password") -n "$name" "${stamp[@]}" \
    -in "$file" -out "$file.signed" >>"$work/sign.log" 2>&1; then
    if [[ $flags == *x* ]]; then set -x; fi
    if [ -n "$timestamp_url" ]; then
      say "sign failed on $(basename "$file") (timestamp server" \
        "$timestamp_url); its log:" >&2
    else
      say "sign failed on $(basename "$file"); its log:" >&2
    fi
    sed 's/^/  /' "$work/sign.log" >&2
    left_as_it_was
    exit 1
  fi
  if [[ $flags == *x* ]]; then set -x; fi
  mv -f "$file.signed" "$file"
}
if [ -n "$pkcs12" ]; then
  for binary in "${own_binaries[@]}"; do
    sign "$stage/$binary"
  done
  if [ -n "$timestamp_url" ]; then
    stamped="timestamped by $timestamp_url"
  else
    stamped="no timestamp (set ORVELLA_SIGN_TIMESTAMP_URL to add one)"
  fi
  say "sign: ${#own_binaries[@]} binaries (${own_binaries[*]}) signed with" \
    "$pkcs12, $stamped"
elif [ -n "$signatures" ]; then
  for binary in "${own_binaries[@]}"; do
    attach "$stage/$binary" "$binary"
  done
  say "sign: the signatures of $signatures attached to $attached of" \
    "${#own_binaries[@]} binaries"
else
  say "sign: unsigned (set ORVELLA_SIGN_PKCS12 and ORVELLA_SIGN_PASSWORD to sign)"
fi

# ---- The packages, made in a work folder inside dist/ and renamed into it
# at the end (each rename within one folder, so each package appears
# whole), once every step has succeeded.
if [ ! -d "$dist" ]; then
  mkdir -p "$dist"
  new_dist=$(cd "$dist" && pwd)
fi
dist=$(cd "$dist" && pwd)
clear_dead_runs "$dist" .package
made=$(mktemp -d "$dist/.package.$run_id.XXXXXX")
packages=()

# ---- zip: the install folder as it is.
step zip python3 "$package_py" zip "$stage" "$info" "$made/$base.zip"
packages+=("$base.zip")
say "zip: $dist/$base.zip ($(size_of "$made/$base.zip"))"

# ---- symbols: a symbol store of the binaries this build made, as
# shipped (signed where the package is), with their debug files and PDBs
# and the index symbols.json (packaging/symbol_store.py).
step symbols python3 "$store_py" make --stage "$stage" --info "$info" \
  --debug "$symbols" --pdbs "$build/bin" "$work/store"
step symbols python3 "$store_py" zip "$work/store" \
  "$made/$base-symbols.zip" --source-date "$source_date"
packages+=("$base-symbols.zip")
say "symbols: $dist/$base-symbols.zip ($(size_of "$made/$base-symbols.zip"))"

# sign_package FILE NAME: signs the package FILE with the certificate, or
# attaches the release's signature of NAME when --signatures gave one; sets
# |signed| to what was done, for the summary line.
sign_package() {
  signed=unsigned
  if [ -n "$pkcs12" ]; then
    sign "$1"
    signed=signed
  elif [ -n "$signatures" ] && [ -f "$signatures/$2.sig" ]; then
    attach "$1" "$2"
    signed="the release's signature"
  fi
}

# ---- msi: the Windows Installer package, signed like the binaries.
step msi python3 "$package_py" msi "$stage" "$info" "$made/$base.msi"
sign_package "$made/$base.msi" "$base.msi"
packages+=("$base.msi")
say "msi: $dist/$base.msi ($(size_of "$made/$base.msi"), $signed)"

# ---- setup: the per-user setup program, it and its uninstaller signed like
# the binaries (the uninstaller made first, as a file of its own).
uninstaller="$work/setup/uninstall.exe"
mkdir -p "$work/setup"
step setup python3 "$package_py" uninstaller "$stage" "$info" "$uninstaller" \
  --source-date "$source_date"
sign_package "$uninstaller" uninstall.exe
step setup python3 "$package_py" setup "$stage" "$info" \
  "$made/$base-setup.exe" --source-date "$source_date" \
  --uninstaller "$uninstaller"
sign_package "$made/$base-setup.exe" "$base-setup.exe"
packages+=("$base-setup.exe")
say "setup: $dist/$base-setup.exe ($(size_of "$made/$base-setup.exe"), $signed)"

# ---- feed: the signed update feed of the release (update.json), for a
# build that configures one, with the signing key (or, with --signatures,
# the release's own signature attached).
feed_py="$root/packaging/update_feed.py"
update_url=$(python3 "$package_py" info "$info" update_url 2>/dev/null) ||
  update_url=
if [ -n "$update_key" ] && [ -z "$update_url" ]; then
  fail feed "the build configures no update feed (set ORVELLA_UPDATE_URL" \
    "and ORVELLA_UPDATE_PUBLIC_KEY for it)"
fi
if [ -n "$update_url" ] && { [ -n "$update_key" ] || [ -n "$signatures" ]; }; then
  step feed python3 "$feed_py" write --info "$info" \
    --setup "$made/$base-setup.exe" --published "$source_date" \
    --days "$feed_days" "$made/update.json"
  packages+=(update.json)
  if [ -n "$update_key" ]; then
    { flags=$-; set +x; } 2>/dev/null
    step feed openssl dgst -sha256 -sign "$update_key" -passin fd:3 \
      -out "$work/update.json.der" "$made/update.json" \
      3< <(printf '%s' "$update_password")
    if [[ $flags == *x* ]]; then set -x; fi
    step feed python3 "$feed_py" raw-signature "$work/update.json.der" \
      "$made/update.json.sig"
    step feed python3 "$feed_py" check --info "$info" \
      --setup "$made/$base-setup.exe" "$made/update.json" \
      "$made/update.json.sig"
    packages+=(update.json.sig)
    signed="signed, expires $(date -u -d "@$((source_date + feed_days * 86400))" '+%Y-%m-%d')"
  elif [ -f "$signatures/update.json.sig" ] &&
    python3 "$feed_py" check --info "$info" "$made/update.json" \
      "$signatures/update.json.sig" >>"$work/feed.log" 2>&1; then
    cp "$signatures/update.json.sig" "$made/update.json.sig"
    packages+=(update.json.sig)
    signed="the release's signature"
  elif [ -f "$signatures/update.json.sig" ]; then
    signed="unsigned: the release's signature is not one of this feed by the build's key"
  else
    signed=unsigned
  fi
  say "feed: $dist/update.json ($signed; publish it and the setup program" \
    "at $update_url)"
elif [ -n "$update_url" ]; then
  say "feed: none (set ORVELLA_UPDATE_SIGNING_KEY and" \
    "ORVELLA_UPDATE_SIGNING_PASSWORD to write the signed feed for" \
    "$update_url)"
fi

# ---- winget, scoop: the package managers' manifests, with --release-url.
managers_py="$root/packaging/package_managers.py"
if [ -n "$release_url" ]; then
  step winget python3 "$managers_py" winget --info "$info" \
    --setup "$made/$base-setup.exe" --msi "$made/$base.msi" \
    --url "$release_url" "$made/winget"
  packages+=(winget)
  say "winget: $dist/winget ($(find "$made/winget" -type f | wc -l)" \
    "manifests, installers at $release_url)"
  step scoop python3 "$managers_py" scoop --info "$info" \
    --zip "$made/$base.zip" --url "$release_url" "$made/$name.json"
  packages+=("$name.json")
  say "scoop: $dist/$name.json"
fi

for package in "${packages[@]}"; do
  if [ -d "$made/$package" ]; then rm -rf "${dist:?}/$package"; fi
  mv -f "$made/$package" "$dist/$package"
done

# Packages of the stand-ins show the host working; said plainly, with what
# packages the app instead.
if [ "$engine" = "stand-in engine" ]; then
  say "not for customers: these packages hold the stand-in engine and its" \
    "demo app, which show the host working; set ORVELLA_ENGINE_DIR and" \
    "ORVELLA_APP_BUNDLE to package your app (README: \"Your engine and app" \
    "bundle\")"
elif [ "$plugins" = "stand-in plugins" ]; then
  say "not for customers: these packages hold the stand-in plugin modules," \
    "which only answer with their file names; set ORVELLA_PLUGINS_DIR or" \
    "ORVELLA_PLUGIN_SOURCES to package your app's own (README: \"Your" \
    "plugin modules\")"
fi
