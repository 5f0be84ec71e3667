#!/usr/bin/env bash
# Prints the crashing thread's stack of an orvella crash dump; see the usage
# below (scripts/symbolize.sh --help).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

usage="Usage: scripts/symbolize.sh DUMP [--package ZIP] [--symbols ZIP]
Prints the crashed app's version and build date, the exception and the
crashing thread's stack of a crash dump (a minidump from the user's crashes
folder), one frame a line: number, module, function and file:line, read with
lldb (lldb-16, installed when missing) through every module of the dump: our
binaries from the symbols archive, the package's other binaries (an outside
engine, your plugin modules: their frames show an exported name or
module+offset) and Wine's libraries.

  --package ZIP   the package the crashed copy came from (default: the one
                  orvella-*-windows-x64.zip in the repository's dist/)
  --symbols ZIP   its symbols archive (default: the one
                  orvella-*-windows-x64-symbols.zip in the repository's dist/)
A relative DUMP or ZIP is taken from the current folder.

Each of our modules in the dump is checked against the archive's index by
code id (and by debug id where the dump carries one), the package's
binaries by SHA-256 and its outside binaries against the dump by code id: a
binary or debug file of another build is refused, named with the dates of
both builds, with exit status 1, instead of printing wrong frames; so is a
damaged or truncated dump (\"not a complete dump\")."
source "$root/scripts/options.sh"

dump= package= symbols=
while [ $# -gt 0 ]; do
  case "$1" in
    -h | --help) show_usage ;;
    --package | --symbols)
      if [ $# -lt 2 ] || [ -z "$2" ] || [[ $2 == -* ]]; then
        usage_error "$1 needs a ZIP"
      fi
      if [ "$1" = --package ]; then package=$2; else symbols=$2; fi
      shift 2 ;;
    -*) usage_error "unknown option '$1'" ;;
    *)
      [ -z "$dump" ] || usage_error "takes one DUMP, not '$dump' and '$1'"
      dump=$1
      shift ;;
  esac
done
[ -n "$dump" ] || usage_error "no DUMP given"

fail() {
  echo "symbolize: $*" >&2
  exit 1
}
# A file given by the user: a relative path is the current folder's; when
# it is not there but dist/ has it, the message says so.
given_file() {
  [ -f "$1" ] && return
  local hint=
  if [[ $1 != /* ]] && [ -f "$root/dist/$1" ]; then
    hint=" (dist/ holds one: give dist/$1, or its full path)"
  fi
  fail "$1 is not a file in $PWD$hint"
}
given_file "$dump"

# The one file of dist/ named like PATTERN; OPTION names it otherwise.
from_dist() {
  local matches=()
  mapfile -t matches < <(find "$root/dist" -maxdepth 1 -name "$1" \
    2>/dev/null | sort)
  [ ${#matches[@]} -eq 1 ] ||
    fail "dist/ holds ${#matches[@]} files $1: name one with $2"
  echo "${matches[0]}"
}
if [ -z "$symbols" ]; then
  symbols=$(from_dist 'orvella-*-windows-x64-symbols.zip' --symbols)
fi
if [ -z "$package" ]; then
  package=$(from_dist 'orvella-*-windows-x64.zip' --package)
fi
given_file "$symbols"
given_file "$package"

if ! command -v lldb-16 >/dev/null; then
  echo "symbolize: installing lldb-16" >&2
  if [ "$(id -u)" -eq 0 ]; then as_root=(); else as_root=(sudo); fi
  "${as_root[@]}" apt-get update >/dev/null
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y \
    --no-install-recommends lldb-16 >/dev/null
fi

exec python3 "$root/scripts/symbolize.py" "$dump" --package "$package" \
  --symbols "$symbols"
