#!/usr/bin/env bash
# Runs COMMAND... on a private Xvfb display (scripts/xvfb.sh) and exits with
# its exit code; the display is stopped once nothing uses it any more.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
usage="Usage: scripts/with-xvfb.sh COMMAND [ARGUMENT...]
Runs COMMAND on a private Xvfb display and exits with its exit code.

Environment:
  ORVELLA_DISPLAY      an X display to use instead of a private one
  ORVELLA_XVFB_SCREEN  the private display's screen (default 1280x1024x24)"
source "$root/scripts/options.sh"
case "${1:-}" in
  "") usage_error "no COMMAND given" ;;
  -h | --help) show_usage ;;
  -*) usage_error "unknown option '$1'" ;;
esac
source "$root/scripts/xvfb.sh"
start_xvfb
status=0
"$@" || status=$?
exit "$status"
