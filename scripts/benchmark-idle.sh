#!/usr/bin/env bash
# Idle benchmark: builds the Windows host and the minimal Win32 window
# program and measures what each costs while it sits idle with its window
# shown under Wine and Xvfb: the CPU time and the wake-ups (context
# switches) of every process of the app and of the Wine server, with the
# host's ratios to the minimal window's, measured in the same run. The
# binaries are measured stripped, as the packages ship them.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
usage="Usage: scripts/benchmark-idle.sh [--cpu N | --unpinned] [--seconds S] [ROUNDS]
Builds the Windows host and the minimal window program, then runs each in
turn ROUNDS times (default 3) under Wine and Xvfb: once its window is shown
and a moment has passed, it measures S seconds (default 30) of idleness,
then ends the program. It prints, per round and as medians, the CPU time
and the wake-ups (context switches) of every process of the app (each
process running a program of the app's folder: the host and its crash
watcher) and of the Wine server, and the host's ratios to the minimal
window's.
  --cpu N       run everything measured on CPU N (default 0)
  --unpinned    let the system place the programs
  --seconds S   the idle span measured in each run, in whole seconds

Environment:
  ORVELLA_PRESET, ORVELLA_CONFIG   the build, as for scripts/run.sh
  ORVELLA_WINEPREFIX   a Wine prefix to use (kept) instead of a private one
  ORVELLA_DISPLAY      an X display to use instead of a private Xvfb one
  ORVELLA_XVFB_SCREEN  the private display's screen (default 1600x900x24)"
source "$root/scripts/options.sh"
source "$root/scripts/benchmark-wine.sh"
cpu=0
seconds=30
rounds=3
rounds_given=
while [ $# -gt 0 ]; do
  case "$1" in
    -h | --help) show_usage ;;
    --cpu | --unpinned)
      cpu_option "$@"
      shift "$option_words" ;;
    --seconds)
      [ $# -ge 2 ] || usage_error "--seconds needs a number of seconds"
      [[ "$2" =~ ^[0-9]+$ ]] && [ "$2" -ge 1 ] ||
        usage_error "--seconds needs a whole number of 1 or more, not '$2'"
      seconds=$2
      shift 2 ;;
    -*) usage_error "unknown option '$1'" ;;
    *)
      [ -z "$rounds_given" ] || usage_error "ROUNDS given twice ('$rounds_given', then '$1')"
      [[ "$1" =~ ^[0-9]+$ ]] && [ "$1" -ge 1 ] ||
        usage_error "ROUNDS must be a whole number of 1 or more, not '$1'"
      rounds=$1
      rounds_given=$1
      shift ;;
  esac
done
source "$root/scripts/wine-env.sh"
refuse_other_wineprefix "${ORVELLA_WINEPREFIX:-}"
cd "$root"
"$root/scripts/install-deps.sh"
source "$root/scripts/host-build.sh"
build_host orvella orvella_minimal_window
start_benchmark_wine "$cpu" idle-benchmark
shipped="$run_dir/idle-benchmark-shipped"
ship_stripped "$shipped" orvella_minimal_window.exe
python3 "$root/shell/benchmark/idle_benchmark.py" "$shipped" "$seconds" \
  "$rounds"
