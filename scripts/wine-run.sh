#!/usr/bin/env bash
# Runs a Windows program under Wine for CTest: a project-local 64-bit prefix
# (made on first use), Wine's debug output off, the program's exit code
# passed through; a start that Wine itself ends during its start-up is
# started again (scripts/wine-start.sh). Tests that open windows need
# DISPLAY set; scripts/test.sh provides an Xvfb display for the whole
# Windows run.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
usage="Usage: scripts/wine-run.sh PROGRAM.exe [ARGUMENT...]
Runs a Windows program under Wine in the project's prefix (made on first
use) and exits with its exit code.

Environment:
  ORVELLA_WINEPREFIX   the Wine prefix (default .deps/wineprefix); a
                       WINEPREFIX set to another one is refused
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
prefix=${ORVELLA_WINEPREFIX:-$root/.deps/wineprefix}
refuse_other_wineprefix "$prefix"

# A program of a build folder that is not built yet is said to be so, rather
# than left to Wine's "failed to open" with a status code.
program=$1
if [[ $program == */* ]] && [ ! -e "$program" ]; then
  path=$(realpath -m "$program")
  folder=$(dirname "$path")
  while [ "$folder" != / ] && [ ! -f "$folder/CMakeCache.txt" ]; do
    folder=$(dirname "$folder")
  done
  if [[ $path == "$root/build/windows/"* ]]; then
    build="build the windows preset first (cmake --build --preset windows)"
    if [ ! -f "$root/build/windows/CMakeCache.txt" ]; then
      build="configure and build the windows preset first (cmake --preset"
      build+=" windows && cmake --build --preset windows)"
    fi
  elif [ "$folder" != / ]; then
    build="build it first (cmake --build $folder)"
  else
    usage_error "no program $program"
  fi
  echo "wine-run.sh: $program: not built: $build" >&2
  exit 1
fi

wine_env "$prefix"
"$root/scripts/wine-prefix.sh" ready "$WINEPREFIX"
shift
source "$root/scripts/wine-start.sh"
wine_start "$program" "$@"
