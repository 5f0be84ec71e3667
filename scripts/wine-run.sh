#!/usr/bin/env bash
# Runs a Windows program under Wine for CTest: a project-local 64-bit prefix
# (made on first use), Wine's debug output off, the program's exit code
# passed through; a start that Wine itself ends during its start-up is
# started again (scripts/wine-start.sh). Tests that open windows need DISPLAY set; scripts/test.sh
# provides an Xvfb display for the whole Windows run.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
usage="Usage: scripts/wine-run.sh PROGRAM.exe [ARGUMENT...]
Runs a Windows program under Wine in the project's prefix (made on first
use) and exits with its exit code.

Environment:
  ORVELLA_WINEPREFIX   the Wine prefix (default .deps/wineprefix)
  ORVELLA_WINE_DLL_OVERRIDES   further WINEDLLOVERRIDES entries
  ORVELLA_WINE_RETRIES   a file to which each start that Wine itself ended
                       during its start-up, and that was started again, is
                       appended as a line (scripts/wine-start.sh)"
source "$root/scripts/options.sh"
case "${1:-}" in
  "") usage_error "no PROGRAM given" ;;
  -h | --help) show_usage ;;
  -*) usage_error "unknown option '$1'" ;;
esac
source "$root/scripts/wine-env.sh"
wine_env "${ORVELLA_WINEPREFIX:-$root/.deps/wineprefix}"

"$root/scripts/wine-prefix.sh" ready "$WINEPREFIX"

source "$root/scripts/wine-start.sh"
wine_start "$@"
