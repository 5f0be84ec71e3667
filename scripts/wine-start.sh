# Sourced by scripts/wine-run.sh: wine_start PROGRAM [ARGUMENT...] runs
# PROGRAM under Wine in the environment already set (wine_env) and returns
# its exit code, passing its standard output and error through.
#
# Now and then (about one start in 1,500 under load, with or without a Wine
# server running) Debian's Wine 8 ends during its own start-up: exit 1 and
# nothing printed, 8 to 20 ms after it started, while its loader sets up
# (traced: after it has read its locale tables, before it connects to the
# Wine server), so before the Windows program's first instruction. With
# Wine's debug output off nothing says why, and it is not ours to mend. Such
# a start (exit 1, not one byte on either stream, within
# ORVELLA_WINE_START_DEATH_MS milliseconds, default 60; a Windows program
# that runs takes 40 ms at the least) is started again, at most twice. A
# program that really exits 1 that fast and silently runs up to three times
# and keeps its exit code: nothing hides a failure. The program's own
# streams carry nothing of it (tests compare them byte for byte); when
# ORVELLA_WINE_RETRIES names a file, each retry is appended to it as one
# line (scripts/test.sh counts and lists them at the end of its run).
wine_start() {
  local attempt status line
  for attempt in 1 2 3; do
    status=0
    wine_start_once "$@" || status=$?
    [ -n "$wine_start_died" ] && [ "$attempt" -lt 3 ] || return "$status"
    line="$(date -u +%FT%TZ) $1: Wine died during start-up (exit 1, nothing printed, after ${wine_start_elapsed_ms} ms); started again"
    [ -z "${ORVELLA_WINE_RETRIES:-}" ] || echo "$line" >>"$ORVELLA_WINE_RETRIES"
  done
}

# One start: the program's exit code; wine_start_died is set when the start
# was a start-up death (exit 1, no output, within the limit).
wine_start_once() {
  local work status=0 begin out_pid err_pid
  local limit=${ORVELLA_WINE_START_DEATH_MS:-60}
  work=$(mktemp -d)
  mkfifo "$work/out" "$work/err"
  wine_copy_marking "$work/out.seen" <"$work/out" &
  out_pid=$!
  wine_copy_marking "$work/err.seen" <"$work/err" >&2 &
  err_pid=$!
  begin=${EPOCHREALTIME/./}
  wine "$@" >"$work/out" 2>"$work/err" || status=$?
  wine_start_elapsed_ms=$(((${EPOCHREALTIME/./} - begin) / 1000))
  wait "$out_pid" "$err_pid" || true
  wine_start_died=
  if [ "$status" -eq 1 ] && [ ! -s "$work/out.seen" ] &&
     [ ! -s "$work/err.seen" ] && [ "$wine_start_elapsed_ms" -lt "$limit" ]; then
    wine_start_died=yes
  fi
  rm -rf "$work"
  return "$status"
}

# Copies standard input to standard output unchanged; its first byte also
# goes to SEEN, so that SEEN is empty when nothing came.
wine_copy_marking() {
  dd bs=1 count=1 status=none of="$1" || true
  cat "$1"
  cat
}
