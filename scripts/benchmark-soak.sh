#!/usr/bin/env bash
# Memory soak benchmark: builds the Windows host and runs it under Wine, on
# a private Xvfb display and in a private prefix (or ORVELLA_WINEPREFIX's,
# kept), with a stand-in engine
# script of REQUESTS channel requests that create nothing (in every ten:
# five malformed initializeApp, three initializeCore, two delete of an app
# that does not exist), sampling the host's resident memory as it goes. It
# prints the resident memory after each quarter of the requests and at the
# end, the peak, and the growth from the first quarter to the end per
# request (shell/benchmark/memory_soak.py). The native figure, heap bytes
# kept per request of each kind, is channel_soak_benchmark in the
# native-release build.
# ORVELLA_PRESET and ORVELLA_CONFIG choose the build (scripts/host-build.sh).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
usage="Usage: scripts/benchmark-soak.sh [REQUESTS]
Builds the Windows host and runs it under Wine, in a private prefix and on a
private Xvfb display, on a stand-in engine script of REQUESTS channel
requests that create nothing (default 40000, at least 4), and prints its
resident memory after each quarter of the requests, at the end and at its
peak.

Environment:
  ORVELLA_PRESET, ORVELLA_CONFIG   the build, as for scripts/run.sh
  ORVELLA_WINEPREFIX   a Wine prefix to use (kept) instead of a private one
  ORVELLA_DISPLAY      an X display to use instead of a private Xvfb one"
source "$root/scripts/options.sh"
requests=
while [ $# -gt 0 ]; do
  case "$1" in
    -h | --help) show_usage ;;
    -*) usage_error "unknown option '$1'" ;;
    *)
      [ -z "$requests" ] || usage_error "REQUESTS given twice ('$requests', then '$1')"
      [[ $1 =~ ^[1-9][0-9]*$ ]] && [ "$1" -ge 4 ] ||
        usage_error "REQUESTS must be a whole number of at least 4, not '$1'"
      requests=$1
      shift
      ;;
  esac
done
requests=${requests:-40000}
source "$root/scripts/wine-env.sh"
refuse_other_wineprefix "${ORVELLA_WINEPREFIX:-}"

cd "$root"
"$root/scripts/install-deps.sh"
source "$root/scripts/host-build.sh"
build_host orvella
export ORVELLA_XVFB_SCREEN=${ORVELLA_XVFB_SCREEN:-1600x900x24}
source "$root/scripts/xvfb.sh"
start_xvfb
prefix="${ORVELLA_WINEPREFIX:-$run_dir/soak-benchmark-prefix}"
finish() {
  if [ -z "${ORVELLA_WINEPREFIX:-}" ]; then
    "$root/scripts/wine-prefix.sh" remove "$prefix"
  fi
  stop_xvfb
}
trap finish EXIT
if [ -z "${ORVELLA_WINEPREFIX:-}" ]; then
  "$root/scripts/wine-prefix.sh" make "$prefix"
fi
wine_env "$prefix"
python3 "$root/shell/benchmark/memory_soak.py" "$host_dir" "$requests"
