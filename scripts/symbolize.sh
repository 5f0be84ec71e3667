#!/usr/bin/env bash
# Prints the crashing thread's stack of an orvella crash dump (a minidump
# from the user's crashes folder), one frame a line: its number, module,
# function and file:line, read with lldb (lldb-16, installed when missing)
# from the symbols archive.
#
# Usage: scripts/symbolize.sh DUMP [--package ZIP] [--symbols ZIP]
#   --package ZIP   the package the crashed copy came from
#                   (default: the one orvella-*-windows-x64.zip in dist/)
#   --symbols ZIP   its symbols archive
#                   (default: the one orvella-*-windows-x64-symbols.zip in
#                   dist/)
# Each module of the dump that the archive's index names is checked by code
# id (and debug id where the dump carries one), and the package's binaries by
# SHA-256: a binary or debug file of another build is refused, named, with
# exit code 1, instead of printing wrong frames.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

usage() {
  sed -n '/^# Usage:/,/^# exit code 1/s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"
}
fail() {
  echo "symbolize: $*" >&2
  exit 2
}

dump= package= symbols=
while [ $# -gt 0 ]; do
  case "$1" in
    --help | -h) usage; exit 0 ;;
    --package | --symbols)
      [ $# -ge 2 ] || fail "$1 needs a value"
      if [ "$1" = --package ]; then package=$2; else symbols=$2; fi
      shift 2 ;;
    -*) fail "unknown option $1 (see --help)" ;;
    *)
      [ -z "$dump" ] || fail "one dump at a time ($dump and $1 given)"
      dump=$1; shift ;;
  esac
done
[ -n "$dump" ] || fail "no dump given (see --help)"
[ -f "$dump" ] || fail "$dump is not a file"

# The one file of dist/ matching PATTERN.
from_dist() {
  local matches=()
  mapfile -t matches < <(find "$root/dist" -maxdepth 1 -name "$1" 2>/dev/null | sort)
  [ ${#matches[@]} -eq 1 ] ||
    fail "dist/ holds ${#matches[@]} files $1: name one with $2"
  echo "${matches[0]}"
}
[ -n "$symbols" ] || symbols=$(from_dist 'orvella-*-windows-x64-symbols.zip' --symbols)
[ -n "$package" ] || package=$(from_dist 'orvella-*-windows-x64.zip' --package)
[ -f "$symbols" ] || fail "$symbols is not a file"
[ -f "$package" ] || fail "$package is not a file"

if ! command -v lldb-16 >/dev/null; then
  echo "symbolize: installing lldb-16" >&2
  as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
  as_root apt-get update >/dev/null
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y \
    --no-install-recommends lldb-16 >/dev/null
fi

exec python3 "$root/scripts/symbolize.py" "$dump" --package "$package" \
  --symbols "$symbols"
