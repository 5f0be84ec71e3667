#!/usr/bin/env bash
# Runs COMMAND... on a private Xvfb display (scripts/xvfb.sh) and exits with
# its exit code; the display is stopped once nothing uses it any more.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/xvfb.sh"
start_xvfb
status=0
"$@" || status=$?
exit "$status"
