#!/usr/bin/env bash
# Builds every test configuration and runs every test: the native tests under
# AddressSanitizer and UBSan, the concurrency tests under ThreadSanitizer, a
# replay of each fuzz corpus, the native tests built with clang and libc++,
# and the Windows tests under Wine with an Xvfb display. Every build treats a
# warning in our code as an error.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
usage="Usage: scripts/test.sh
Installs what is missing (scripts/install-deps.sh), then configures, builds
and tests five presets in turn, with warnings treated as errors:
native-debug (AddressSanitizer and UBSan), native-tsan (the concurrency tests
under ThreadSanitizer), native-fuzz (a replay of each fuzz corpus),
native-clang (clang 14 and libc++, every hiding declaration an error) and
windows (the Windows tests under Wine on a private Xvfb display, with one
Wine server kept up for the whole run). Takes no arguments; exits non-zero
at the first step that fails.

Environment:
  GTEST_RANDOM_SEED   the shuffled test order of the native GoogleTest
                      programs (default 4111)
  ORVELLA_WINEPREFIX  the Wine prefix of the Windows tests (default
                      .deps/wineprefix); a WINEPREFIX set to another one is
                      refused

One preset or a subset instead, after configuring and building it:
  ctest --preset native-debug -R NAME     tests whose name matches NAME
  ctest --preset native-debug -L LABEL    labels: unit, concurrency,
                                          display, wine, fuzz
  scripts/with-xvfb.sh ctest --preset windows -L display
                                          tests that open windows need a
                                          display"
source "$root/scripts/options.sh"
no_arguments "$@"
source "$root/scripts/wine-env.sh"
refuse_other_wineprefix "${ORVELLA_WINEPREFIX:-$root/.deps/wineprefix}"
cd "$root"
"$root/scripts/install-deps.sh"

jobs=$(nproc)
step() { printf '\n=== %s\n' "$*"; }

# The native GoogleTest programs run their tests in a shuffled order, so a
# test that depends on another one's leftovers fails. The seed is fixed (set
# GTEST_RANDOM_SEED to try another order or to repeat a failing one).
shuffle_seed=${GTEST_RANDOM_SEED:-4111}
native_ctest() {
  echo "test order: shuffled, GTEST_RANDOM_SEED=$shuffle_seed"
  GTEST_SHUFFLE=1 GTEST_RANDOM_SEED=$shuffle_seed ctest "$@"
}

run_preset() {
  local preset=$1
  step "configure and build: $preset"
  cmake --preset "$preset" -DORVELLA_WARNINGS_AS_ERRORS=ON >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
}

run_preset native-debug
step "test: native, AddressSanitizer and UBSan"
native_ctest --preset native-debug -j "$jobs"

run_preset native-tsan
step "test: concurrency, ThreadSanitizer"
native_ctest --preset native-tsan -j "$jobs"

run_preset native-fuzz
step "test: fuzz corpus replay"
ctest --preset native-fuzz -j "$jobs" --no-tests=ignore

run_preset native-clang
step "test: native, clang 14 and libc++"
native_ctest --preset native-clang -j "$jobs"

# The Wine prefixes are made (wineboot) while the Windows build runs.
wine_prefix=${ORVELLA_WINEPREFIX:-$root/.deps/wineprefix}
"$root/scripts/wine-prefix.sh" ready "$wine_prefix" &
prefix_job=$!
run_preset windows
wait "$prefix_job"
step "test: Windows build under Wine"
source "$root/scripts/xvfb.sh"
start_xvfb
# The test programs' prefix keeps one Wine server from the first program to
# the last (scripts/wine-prefix.sh serve), stopped before the display.
"$root/scripts/wine-prefix.sh" serve "$wine_prefix"
trap '"$root/scripts/wine-prefix.sh" stop "$wine_prefix"; stop_xvfb' EXIT
# Starts that Wine itself ended during its start-up, started again by
# scripts/wine-run.sh (scripts/wine-start.sh), are counted for the summary.
export ORVELLA_WINE_RETRIES="$root/build/windows/wine-start-retries.txt"
: >"$ORVELLA_WINE_RETRIES"
status=0
ctest --preset windows -j "$jobs" || status=$?
echo "Wine start-up deaths started again: $(wc -l <"$ORVELLA_WINE_RETRIES")"
cat "$ORVELLA_WINE_RETRIES"
exit "$status"
