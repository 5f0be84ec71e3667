#!/usr/bin/env bash
# Start-up benchmark: builds the Windows host and the minimal Win32 window
# program and compares their time to a visible window under the same Wine
# and Xvfb server (medians of repeated runs), with the host's start-up
# phases and a second reference: COM and ten do-nothing modules, then a
# window. The binaries are measured stripped, as the packages ship them.
# Usage: benchmark-startup.sh [RUNS] (default 15)
# ORVELLA_PRESET and ORVELLA_CONFIG choose the build (scripts/host-build.sh).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
usage="Usage: scripts/benchmark-startup.sh [RUNS]
Builds the Windows host and two reference programs and compares their time
to a visible window under Wine and Xvfb over RUNS runs each (default 15),
with the host's start-up phases.

Environment:
  ORVELLA_PRESET, ORVELLA_CONFIG   the build, as for scripts/run.sh
  ORVELLA_WINEPREFIX   a Wine prefix to use (kept) instead of a private one
  ORVELLA_DISPLAY      an X display to use instead of a private Xvfb one
  ORVELLA_XVFB_SCREEN  the private display's screen (default 1600x900x24)"
source "$root/scripts/options.sh"
runs=15
case "${1:-}" in
  -h | --help) show_usage ;;
  -*) usage_error "unknown option '$1'" ;;
esac
if [ $# -gt 1 ]; then
  usage_error "takes at most one argument (RUNS), not $#"
elif [ $# -eq 1 ]; then
  [[ "$1" =~ ^[1-9][0-9]*$ ]] || usage_error "RUNS must be a whole number above 0, not '$1'"
  runs=$1
fi
cd "$root"
"$root/scripts/install-deps.sh"
source "$root/scripts/host-build.sh"
build_host orvella orvella_minimal_window orvella_startup_reference
export ORVELLA_XVFB_SCREEN=${ORVELLA_XVFB_SCREEN:-1600x900x24}
source "$root/scripts/xvfb.sh"
start_xvfb
# A private prefix whose Wine server stays up through the benchmark, with a
# program that holds the Wine desktop open meanwhile: every run then finds
# the system's services and the desktop running, as on Windows, instead of
# paying for the server's start, wineboot and the desktop process (hundreds
# of milliseconds, mostly inside the first CoInitializeEx or window), and no
# other Wine user of the machine shares the server with the programs
# measured.
prefix="${ORVELLA_WINEPREFIX:-$run_dir/startup-benchmark-prefix}"
desktop_holder=
finish() {
  [ -n "$desktop_holder" ] && kill "$desktop_holder" 2>/dev/null
  if [ -z "${ORVELLA_WINEPREFIX:-}" ]; then
    "$root/scripts/wine-prefix.sh" remove "$prefix"
  fi
  stop_xvfb
}
trap finish EXIT
if [ -z "${ORVELLA_WINEPREFIX:-}" ]; then
  "$root/scripts/wine-prefix.sh" make "$prefix"
fi
source "$root/scripts/wine-env.sh"
wine_env "$prefix"
/usr/lib/wine/wineserver -p10
wine notepad.exe >/dev/null 2>&1 &
desktop_holder=$!
wine cmd.exe /c exit 0 >/dev/null 2>&1 || true
# The programs are measured as they ship: the build's binaries carry their
# debug information (the packages strip it into the symbols archive), which
# the loader would otherwise read with them. Every program gets the same
# treatment.
shipped="$run_dir/startup-benchmark-shipped"
rm -rf "$shipped" && mkdir -p "$shipped"
cp -r "$host_dir/data" "$shipped/"
for binary in "$host_dir"/*.dll "$host_dir"/orvella.exe \
              "$host_dir"/orvella_minimal_window.exe \
              "$host_dir"/orvella_startup_reference.exe; do
  x86_64-w64-mingw32-strip --strip-all -o "$shipped/$(basename "$binary")" \
    "$binary"
done
python3 "$root/shell/benchmark/startup_benchmark.py" "$shipped" \
  "$runs"
