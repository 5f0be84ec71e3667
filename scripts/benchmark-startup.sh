#!/usr/bin/env bash
# Start-up benchmark: builds the Windows host and the minimal Win32 window
# program and compares their time to a visible window under the same Wine
# and Xvfb server (medians and quartiles of repeated runs), with the host's
# start-up phases beside those of a second reference (COM and ten do-nothing
# modules, then a window), the host's gap over each reference in
# milliseconds, and the system calls and Wine server requests each program
# makes until its window is shown. The binaries are measured stripped, as
# the packages ship them.
#
# Every program, the Wine server and the X server run on one CPU unless
# --unpinned: under Wine each request to the Wine server is a round trip to
# another process, which costs about 5 us when both share a CPU and about
# 100 us when they run on different CPUs of a virtual machine (the wake-up
# latency of the machine, not the program's work). On Windows the same
# requests are kernel calls; pinned, the comparison is of the programs.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
usage="Usage: scripts/benchmark-startup.sh [--cpu N | --unpinned] [RUNS]
Builds the Windows host and two reference programs and compares their time
to a visible window under Wine and Xvfb over RUNS runs each, with the
host's start-up phases, its gap over each reference in milliseconds and
each program's system calls and Wine server requests until it is shown.
  RUNS        timed runs of each program (default 31, at least 2)
  --cpu N     run everything measured on CPU N (default 0)
  --unpinned  let the system place the programs, to show the machine's
              effect on the figures

Environment:
  ORVELLA_PRESET, ORVELLA_CONFIG   the build, as for scripts/run.sh
  ORVELLA_WINEPREFIX   a Wine prefix to use (kept) instead of a private one
  ORVELLA_DISPLAY      an X display to use instead of a private Xvfb one
  ORVELLA_XVFB_SCREEN  the private display's screen (default 1600x900x24)"
source "$root/scripts/options.sh"
source "$root/scripts/benchmark-wine.sh"
cpu=0
runs=31
runs_given=
while [ $# -gt 0 ]; do
  case "$1" in
    -h | --help) show_usage ;;
    --cpu | --unpinned)
      cpu_option "$@"
      shift "$option_words" ;;
    -*) usage_error "unknown option '$1'" ;;
    *)
      [ -z "$runs_given" ] || usage_error "RUNS given twice ('$runs_given', then '$1')"
      [[ "$1" =~ ^[0-9]+$ ]] && [ "$1" -ge 2 ] ||
        usage_error "RUNS must be a whole number of 2 or more, not '$1'"
      runs=$1
      runs_given=$1
      shift ;;
  esac
done
source "$root/scripts/wine-env.sh"
refuse_other_wineprefix "${ORVELLA_WINEPREFIX:-}"
cd "$root"
"$root/scripts/install-deps.sh"
source "$root/scripts/host-build.sh"
build_host orvella orvella_minimal_window orvella_startup_reference
start_benchmark_wine "$cpu" startup-benchmark
shipped="$run_dir/startup-benchmark-shipped"
ship_stripped "$shipped" orvella_minimal_window.exe \
  orvella_startup_reference.exe orvella_reference_module_{0..9}.dll
python3 "$root/shell/benchmark/startup_benchmark.py" "$shipped" "$runs"
