#!/usr/bin/env bash
# Start-up benchmark: builds the Windows host and the minimal Win32 window
# program and compares their time to a visible window under the same Wine
# and Xvfb server (medians of repeated runs), with the host's start-up
# phases and a second reference: COM and ten do-nothing modules, then a
# window. Usage: benchmark-startup.sh [RUNS] (default 15)
# ORVELLA_PRESET and ORVELLA_CONFIG choose the build (scripts/host-build.sh).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
"$root/scripts/install-deps.sh"
source "$root/scripts/host-build.sh"
build_host orvella orvella_minimal_window orvella_startup_reference
export ORVELLA_XVFB_SCREEN=${ORVELLA_XVFB_SCREEN:-1600x900x24}
source "$root/scripts/xvfb.sh"
start_xvfb
# A private prefix whose Wine server stays up through the benchmark: every
# run then finds the system's services running, as on Windows, instead of
# paying for the server's start and wineboot (hundreds of milliseconds,
# mostly inside the first CoInitializeEx), and no other Wine user of the
# machine shares the server with the programs measured.
prefix="${ORVELLA_WINEPREFIX:-$run_dir/startup-benchmark-prefix}"
if [ -z "${ORVELLA_WINEPREFIX:-}" ]; then
  "$root/scripts/wine-prefix.sh" make "$prefix"
  trap 'stop_xvfb; "$root/scripts/wine-prefix.sh" remove "$prefix"' EXIT
fi
source "$root/scripts/wine-env.sh"
wine_env "$prefix"
/usr/lib/wine/wineserver -p10
wine cmd.exe /c exit 0 >/dev/null 2>&1 || true
python3 "$root/shell/benchmark/startup_benchmark.py" "$host_dir" \
  "${1:-15}"
