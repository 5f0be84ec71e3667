#!/usr/bin/env bash
# Memory soak benchmark: builds the Windows host and runs it under Wine, on
# a private Xvfb display and in a private prefix, with a stand-in engine
# script of REQUESTS channel requests that create nothing (in every ten:
# five malformed initializeApp, three initializeCore, two delete of an app
# that does not exist), sampling the host's resident memory as it goes. It
# prints the resident memory after each quarter of the requests and at the
# end, the peak, and the growth from the first quarter to the end per
# request (shell/benchmark/memory_soak.py). The native figure, heap bytes
# kept per request of each kind, is channel_soak_benchmark in the
# native-release build.
# Usage: scripts/benchmark-soak.sh [REQUESTS]   (default 40000)
# ORVELLA_PRESET and ORVELLA_CONFIG choose the build (scripts/host-build.sh).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

usage() { sed -n 's/^# \{0,1\}Usage: //p' "$0"; }
requests=40000
case "${1:-}" in
  -h | --help) echo "Usage: $(usage)"; exit 0 ;;
  -*) echo "benchmark-soak.sh: unknown option $1" >&2
      echo "Usage: $(usage)" >&2; exit 2 ;;
  "") ;;
  *) if ! [[ $1 =~ ^[1-9][0-9]*$ ]] || [ "$1" -lt 4 ]; then
       echo "benchmark-soak.sh: REQUESTS must be a whole number of at least" \
            "4, not '$1'" >&2
       exit 2
     fi
     requests=$1 ;;
esac
if [ $# -gt 1 ]; then
  echo "benchmark-soak.sh: one argument at most (REQUESTS)" >&2
  exit 2
fi

cd "$root"
"$root/scripts/install-deps.sh"
source "$root/scripts/host-build.sh"
build_host orvella
export ORVELLA_XVFB_SCREEN=${ORVELLA_XVFB_SCREEN:-1600x900x24}
source "$root/scripts/xvfb.sh"
start_xvfb
prefix="$run_dir/soak-benchmark-prefix"
finish() {
  "$root/scripts/wine-prefix.sh" remove "$prefix"
  stop_xvfb
}
trap finish EXIT
"$root/scripts/wine-prefix.sh" make "$prefix"
source "$root/scripts/wine-env.sh"
wine_env "$prefix"
python3 "$root/shell/benchmark/memory_soak.py" "$host_dir" "$requests"
