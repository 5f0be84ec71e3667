#!/usr/bin/env bash
# The project's Wine prefixes.
#   wine-prefix.sh ready PREFIX     makes PREFIX with wineboot unless it is
#                                   ready
#   wine-prefix.sh make DEST...     makes each DEST a private prefix of its
#                                   own, from the project's prefix template
#                                   (made first when missing)
#   wine-prefix.sh remove DEST...   stops each DEST's Wine server and removes
#                                   it
#   wine-prefix.sh serve PREFIX     starts a Wine server for PREFIX that runs
#                                   until `stop PREFIX`
#   wine-prefix.sh stop PREFIX      stops PREFIX's Wine server
# Tests that change what a prefix holds (the user's folders, the registry,
# installed programs) each run in a private prefix made by `make` and removed
# by `remove` when they end. A private prefix costs little: Wine's program,
# library and data files, which Wine only ever reads, are hard links to the
# template's; everything else (registry, settings, user folders) is a real
# copy, so nothing a test does reaches another prefix.
#
# The template (.deps/wineprefix-template) is a prefix as wineboot left it,
# which no program ever runs in: copying it never meets a file that a test
# running at the same time creates, removes or makes immutable. The shared
# prefix (.deps/wineprefix), where the test programs run, is made from it
# the same way.
#
# Debian's Wine starts a prefix's server with no persistence (-p0): it exits
# the moment its last program ends, and a program starting in that instant
# meets a server on its way out and dies (exit 1, often with nothing
# printed). A test run therefore keeps the shared prefix's server up from
# its first Wine program to its last (`serve`, `stop`).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/wine-env.sh"
shared="$root/.deps/wineprefix"
template="$root/.deps/wineprefix-template"
stamp=.orvella-ready
# Written at the root of drive C: of every private prefix, and of no other:
# tests that may use the real known folders run only where they find it
# (util/testing/wine_sandbox.h).
marker=drive_c/.orvella-private-prefix
# What Wine reads and never writes once a prefix is made.
read_only='.*\.(dll|exe|nls|sys|drv|ocx|cpl|acm|tlb|ax|com|ds|msstyles)'
wineserver=/usr/lib/wine/wineserver64

# Runs "$@" holding PREFIX's lock (PREFIX.lock beside it).
with_lock() {
  local prefix=$1
  shift
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    "$@"
  ) 9>"$prefix.lock"
}

boot() {
  local prefix=$1
  [ -f "$prefix/$stamp" ] && return
  # Said at a terminal, where the wait would otherwise be silent.
  if [ -t 2 ]; then
    echo "wine-prefix: making the Wine prefix $prefix (once, about 10 s)" >&2
  fi
  (
    wine_env "$prefix"
    wine wineboot.exe --init >/dev/null 2>&1 || true
    "$wineserver" --wait || true
  )
  touch "$prefix/$stamp"
}

# copy_prefix SOURCE DEST: DEST a prefix of its own made from SOURCE.
# Debian's Wine names, in PREFIX/wineserver, the folder below /tmp where the
# prefix's server keeps its socket (in a subfolder named after the prefix's
# device and inode, so prefixes never share a server). The copy keeps that
# file: without it the first two programs started at once in DEST would
# each make a folder of their own and start two servers for one prefix
# ("chdir to /tmp/wine-.../server-...: No such file or directory").
copy_prefix() {
  local source=$1 dest=$2
  cp -al "$source" "$dest"
  # Replace the links of every file that Wine or a test may write by copies.
  find "$dest" -type f -regextype posix-extended ! -iregex "$read_only" \
    -exec sh -c 'for f; do cp -p "$f" "$f.copy" && mv -f "$f.copy" "$f"; done' \
    sh {} +
}

make_shared() {
  [ -f "$shared/$stamp" ] && return
  ready_template
  rm -rf "$shared"
  copy_prefix "$template" "$shared"
}

ready_template() { with_lock "$template" boot "$template"; }

ready() {
  local prefix=$1
  [ -f "$prefix/$stamp" ] && return
  if [ "$(realpath -m "$prefix")" = "$(realpath -m "$shared")" ]; then
    with_lock "$shared" make_shared
  else
    with_lock "$prefix" boot "$prefix"
  fi
}

make_private() {
  local dest=$1
  ready_template
  remove "$dest"
  mkdir -p "$(dirname "$dest")"
  copy_prefix "$template" "$dest"
  echo "A private Wine prefix made by scripts/wine-prefix.sh for tests;" \
    "removed when they end." >"$dest/$marker"
}

# rm -rf, also of files a killed test left immutable (chattr +i).
remove_tree() {
  rm -rf "$1" 2>/dev/null && return
  chattr -R -f -i "$1" 2>/dev/null || true
  rm -rf "$1"
}

remove() {
  local dest=$1
  [ -e "$dest" ] || return 0
  if [ "$(realpath "$dest")" = "$(realpath "$shared")" ]; then
    echo "wine-prefix: refusing to remove the shared prefix $dest" >&2
    return 1
  fi
  (wine_env "$dest"; "$wineserver" -k 2>/dev/null || true)
  remove_tree "$dest"
  rm -f "$dest.lock"
}

# What a test program killed midway left in PREFIX's temporary folders: its
# private local application data folder (util/testing/test_main.cc), maybe
# with a file it had made immutable. Only while no program runs in PREFIX.
remove_leftovers() {
  local folder
  for folder in "$1"/drive_c/users/*/Temp/orvella-app-data-*; do
    [ -e "$folder" ] && remove_tree "$folder"
  done
  return 0
}

serve() {
  local prefix=$1
  ready "$prefix"
  (
    wine_env "$prefix"
    # Signal 0: only asks whether a server runs.
    if "$wineserver" -k0 2>/dev/null; then
      echo "wine-prefix: a Wine server already runs for $prefix; it is" \
        "kept, and exits when its last program ends" >&2
      return 0
    fi
    remove_leftovers "$prefix"
    # Its own output and no display: it outlives the caller's pipes, and
    # the private X server's end waits for no Wine process.
    local status=0
    env -u DISPLAY "$wineserver" -p </dev/null >/dev/null 2>&1 || status=$?
    # 2: a program started a server of its own in the meantime.
    [ "$status" -eq 0 ] || [ "$status" -eq 2 ]
    # The prefix's system processes (services.exe and the services it
    # starts) now live as long as the server, and inherit the output of
    # the program that starts them: started by a test program, they would
    # hold its output open, and the test would never end.
    env -u DISPLAY wine cmd.exe /c exit 0 </dev/null >/dev/null 2>&1 || true
    # So does the desktop process, which the first program that opens a
    # window would otherwise start, for as long as programs with windows
    # come and go.
    if [ -n "${DISPLAY:-}" ]; then
      wine explorer.exe /desktop </dev/null >/dev/null 2>&1 &
    fi
  )
}

stop() {
  (
    wine_env "$1"
    "$wineserver" -k 2>/dev/null || true
    "$wineserver" -w 2>/dev/null || true
  )
}

usage="Usage: scripts/wine-prefix.sh ready PREFIX | make DEST... | remove DEST...
                               | serve PREFIX | stop PREFIX
  ready PREFIX     makes PREFIX with wineboot unless it is ready
  make DEST...     makes each DEST a private prefix, from the project's
                   prefix template .deps/wineprefix-template (made first
                   when missing)
  remove DEST...   stops each DEST's Wine server and removes it
  serve PREFIX     makes PREFIX ready and starts a Wine server for it that
                   runs until stop PREFIX, so that no program meets a server
                   on its way out, with the prefix's system processes (and,
                   with DISPLAY set, its desktop process); first removes
                   what test programs killed midway left in its temporary
                   folders
  stop PREFIX      stops PREFIX's Wine server and every program in PREFIX"
source "$root/scripts/options.sh"

command=${1:-}
case "$command" in
  -h | --help) show_usage ;;
  "") usage_error "no command given" ;;
  ready | make | remove | serve | stop) ;;
  -*) usage_error "unknown option '$command'" ;;
  *) usage_error "unknown command '$command'" ;;
esac
shift
[ $# -ge 1 ] || usage_error "$command takes a folder"
case "$command" in
  ready | serve | stop)
    [ $# -eq 1 ] || usage_error "$command takes one PREFIX, not $#"
    "$command" "$1"
    ;;
  make) for dest in "$@"; do make_private "$dest"; done ;;
  remove) for dest in "$@"; do remove "$dest"; done ;;
esac
