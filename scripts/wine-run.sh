#!/usr/bin/env bash
# Runs a Windows program under Wine for CTest: a project-local 64-bit prefix
# (made on first use), Wine's debug output off, the program's exit code
# passed through. Tests that open windows need DISPLAY set; scripts/test.sh
# provides an Xvfb display for the whole Windows run.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX="${ORVELLA_WINEPREFIX:-$root/.deps/wineprefix}"
export WINEDEBUG=-all
export WINEARCH=win64
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

if [ ! -f "$WINEPREFIX/.orvella-ready" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/.orvella-ready" ]; then
      wine wineboot.exe --init >/dev/null 2>&1 || true
      /usr/lib/wine/wineserver --wait || true
      touch "$WINEPREFIX/.orvella-ready"
    fi
  ) 9>"$WINEPREFIX.lock"
fi

program=$1
shift
exec wine "$program" "$@"
