#!/usr/bin/env bash
# The project's Wine prefixes.
#   wine-prefix.sh ready PREFIX     makes PREFIX with wineboot unless it is
#                                   ready
#   wine-prefix.sh make DEST...     makes each DEST a private prefix of its
#                                   own, from the project's shared prefix
#                                   (made first when missing)
#   wine-prefix.sh remove DEST...   stops each DEST's Wine server and removes
#                                   it
# Tests that change what a prefix holds (the user's folders, the registry,
# installed programs) each run in a private prefix made by `make` and removed
# by `remove` when they end. A private prefix costs little: Wine's program,
# library and data files, which Wine only ever reads, are hard links to the
# shared prefix's; everything else (registry, settings, user folders) is a
# real copy, so nothing a test does reaches the shared prefix.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/wine-env.sh"
shared="$root/.deps/wineprefix"
stamp=.orvella-ready
# Written at the root of drive C: of every private prefix, and of no other:
# tests that may use the real known folders run only where they find it
# (util/testing/wine_sandbox.h).
marker=drive_c/.orvella-private-prefix
# What Wine reads and never writes once a prefix is made.
read_only='.*\.(dll|exe|nls|sys|drv|ocx|cpl|acm|tlb|ax|com|ds|msstyles)'

ready() {
  local prefix=$1
  [ -f "$prefix/$stamp" ] && return
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -f "$prefix/$stamp" ]; then
      # Said at a terminal, where the wait would otherwise be silent.
      if [ -t 2 ]; then
        echo "wine-prefix: making the Wine prefix $prefix (once, about" \
          "10 s)" >&2
      fi
      wine_env "$prefix"
      wine wineboot.exe --init >/dev/null 2>&1 || true
      /usr/lib/wine/wineserver --wait || true
      touch "$prefix/$stamp"
    fi
  ) 9>"$prefix.lock"
}

make_private() {
  local dest=$1
  ready "$shared"
  remove "$dest"
  mkdir -p "$(dirname "$dest")"
  cp -al "$shared" "$dest"
  # Replace the links of every file that Wine or a test may write by copies.
  find "$dest" -type f -regextype posix-extended ! -iregex "$read_only" \
    -exec sh -c 'for f; do cp -p "$f" "$f.copy" && mv -f "$f.copy" "$f"; done' \
    sh {} +
  echo "A private Wine prefix made by scripts/wine-prefix.sh for tests;" \
    "removed when they end." >"$dest/$marker"
}

remove() {
  local dest=$1
  [ -e "$dest" ] || return 0
  if [ "$(realpath "$dest")" = "$(realpath "$shared")" ]; then
    echo "wine-prefix: refusing to remove the shared prefix $dest" >&2
    return 1
  fi
  (wine_env "$dest"; /usr/lib/wine/wineserver -k 2>/dev/null || true)
  rm -rf "$dest" "$dest.lock"
}

usage="Usage: scripts/wine-prefix.sh ready PREFIX | make DEST... | remove DEST...
  ready PREFIX     makes PREFIX with wineboot unless it is ready
  make DEST...     makes each DEST a private prefix, from the project's
                   shared prefix .deps/wineprefix (made first when missing)
  remove DEST...   stops each DEST's Wine server and removes it"
source "$root/scripts/options.sh"

command=${1:-}
case "$command" in
  -h | --help) show_usage ;;
  "") usage_error "no command given" ;;
  ready | make | remove) ;;
  -*) usage_error "unknown option '$command'" ;;
  *) usage_error "unknown command '$command'" ;;
esac
shift
[ $# -ge 1 ] || usage_error "$command takes a folder"
case "$command" in
  ready)
    [ $# -eq 1 ] || usage_error "ready takes one PREFIX, not $#"
    ready "$1"
    ;;
  make) for dest in "$@"; do make_private "$dest"; done ;;
  remove) for dest in "$@"; do remove "$dest"; done ;;
esac
