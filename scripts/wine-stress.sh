#!/usr/bin/env bash
# On demand, not part of the test run: many short Wine starts in parallel,
# under load, in one prefix, as CTest runs the test programs; counts the
# starts that died. A start dies when it meets the prefix's Wine server on
# its way out (scripts/wine-prefix.sh explains why), or when Wine ends
# during its own start-up (scripts/wine-start.sh). The test run keeps one
# server up (`serve`) and starts such a start-up death again; --no-server and
# --no-retry leave either out, to show the difference.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
usage="Usage: scripts/wine-stress.sh [--starts N] [--jobs N] [--load N] [--no-server] [--no-retry]
Runs a small Windows program N times through scripts/wine-run.sh in a
private Wine prefix of its own, several at a time, while busy loops load the
CPUs, and prints how many starts passed, how many died, by kind, and how
many were started again after Wine ended during its start-up. Exits 0 when
every start passed, 1 otherwise.

Options:
  --starts N    how many starts (default 3000)
  --jobs N      how many run at a time (default 3)
  --load N      busy loops beside them (default: one per CPU)
  --no-server   no Wine server kept up for the run: each start meets a
                server that exits when its last program ends, as test runs
                did before scripts/wine-prefix.sh serve
  --no-retry    a start that Wine ends during its start-up is not started
                again (scripts/wine-start.sh)"
source "$root/scripts/options.sh"

starts=3000
jobs=3
load=$(nproc)
serve=yes
number() {
  [[ ${2:-} =~ ^[0-9]+$ ]] || usage_error "$1 takes a whole number"
}
while [ $# -gt 0 ]; do
  case "$1" in
    -h | --help) show_usage ;;
    --starts | --jobs | --load)
      [ $# -ge 2 ] || usage_error "$1 needs a value"
      number "$1" "$2"
      case "$1" in
        --starts) starts=$2 ;;
        --jobs) jobs=$2 ;;
        --load) load=$2 ;;
      esac
      shift 2
      ;;
    --no-server) serve=; shift ;;
    --no-retry) export ORVELLA_WINE_START_DEATH_MS=0; shift ;;
    -*) usage_error "unknown option '$1'" ;;
    *) usage_error "takes no arguments, not '$1'" ;;
  esac
done
[ "$jobs" -ge 1 ] || usage_error "--jobs takes at least 1"

work=$(mktemp -d)
prefix="$work/prefix"
export ORVELLA_WINE_RETRIES="$work/retries"
: >"$ORVELLA_WINE_RETRIES"
loops=()
finish() {
  [ ${#loops[@]} -eq 0 ] || kill "${loops[@]}" 2>/dev/null || true
  "$root/scripts/wine-prefix.sh" remove "$prefix"
  rm -rf "$work"
}
trap finish EXIT

printf '#include <stdio.h>\nint main(void) { puts("ok"); return 0; }\n' \
  >"$work/hello.c"
x86_64-w64-mingw32-gcc-posix -O2 -o "$work/hello.exe" "$work/hello.c"
"$root/scripts/wine-prefix.sh" make "$prefix"
if [ -n "$serve" ]; then
  "$root/scripts/wine-prefix.sh" serve "$prefix"
fi

for _ in $(seq 1 "$load"); do
  (while :; do :; done) &
  loops+=($!)
done

# One start: "EXIT MILLISECONDS OUTPUT" on one line, the output with its
# line ends as "|".
start_once() {
  local begin end output status=0
  begin=$(date +%s%N)
  output=$(ORVELLA_WINEPREFIX="$1" "$2/scripts/wine-run.sh" "$3" 2>&1) ||
    status=$?
  end=$(date +%s%N)
  printf '%s %s %s\n' "$status" $(((end - begin) / 1000000)) \
    "$(printf '%s' "$output" | tr '\n\r' '| ')"
}
export -f start_once
seq 1 "$starts" |
  xargs -P "$jobs" -I{} bash -c 'start_once "$@"' start_once \
    "$prefix" "$root" "$work/hello.exe" >"$work/results"

if [ -n "$serve" ]; then
  server="one Wine server kept up"
else
  server="each start meeting a server that exits with its last program"
fi
if [ "${ORVELLA_WINE_START_DEATH_MS:-}" = 0 ]; then
  retry="start-up deaths not started again"
else
  retry="start-up deaths started again"
fi
echo "wine-stress: $starts starts, $jobs at a time, beside $load busy" \
  "loops; $server; $retry"
echo "started again after Wine ended during its start-up" \
  "$(wc -l <"$ORVELLA_WINE_RETRIES")"
awk '
  $1 == 0 && $3 == "ok" { passed++; next }
  $1 == 1 && NF == 2 {
    if (!silent || $2 < low) low = $2
    if (!silent || $2 > high) high = $2
    silent++
    next
  }
  /Connection reset by peer/ { reset++; next }
  { other++; if (other <= 5) examples = examples "\n  " $0 }
  END {
    printf "passed %d\n", passed
    printf "died at start-up with exit 1 and nothing printed %d", silent
    if (silent) printf " (after %d to %d ms)", low, high
    printf "\n"
    printf "died on a server on its way out (\"Connection reset by peer\") %d\n", reset
    printf "other failures %d%s\n", other, examples
    exit (silent + reset + other) ? 1 : 0
  }' "$work/results"
