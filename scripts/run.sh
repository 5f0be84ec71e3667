#!/usr/bin/env bash
# Builds the Windows host and runs it under Wine on an Xvfb display.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
"$root/scripts/install-deps.sh"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$(nproc)"
host="$root/build/windows/bin/orvella.exe"
if [ ! -f "$host" ]; then
  echo "The host executable is not built yet: the libraries and their tests" \
       "are built in build/windows; run scripts/test.sh to test them."
  exit 0
fi
source "$root/scripts/xvfb.sh"
start_xvfb
"$root/scripts/wine-run.sh" "$host" "$@"
