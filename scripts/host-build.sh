# Sourced by the scripts that build and run the Windows host.
# build_host TARGET... configures the build folder |build| (default
# build/PRESET, PRESET being ORVELLA_PRESET, default windows) with the -D
# options in the array |configuration| (if any) and builds TARGETs in it;
# then sets host_dir to the folder that holds orvella.exe, its DLLs and
# data/, and run_dir to a folder for the run's own files. A folder that has
# no configuration yet is configured with PRESET. A multi-config build
# (windows-multi) builds the configuration ORVELLA_CONFIG (default Release),
# whose folder is bin/<Config>; a single-config one has bin/.
# It says what it builds before it starts and how long it took; when the
# build fails it shows the build's errors and log (scripts/failure-log.sh)
# and ends the script with exit status 1.
source "$root/scripts/failure-log.sh"

build_host() {
  local preset=${ORVELLA_PRESET:-windows} name log start status=0
  build=${build:-$root/build/$preset}
  name=$(basename "$0" .sh)
  log=$(mktemp)
  start=$(date +%s%N)
  local targets="$*"
  printf '%s: building %s in %s ...' "$name" "${targets// /, }" "$build"
  local configure=(cmake -S "$root" -B "$build")
  if [ ! -f "$build/CMakeCache.txt" ]; then
    configure=(cmake --preset "$preset" -S "$root" -B "$build")
  fi
  "${configure[@]}" ${configuration[@]+"${configuration[@]}"} >"$log" 2>&1 ||
    status=$?
  local generator config=
  generator=$(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' \
    "$build/CMakeCache.txt" 2>/dev/null || true)
  case "$generator" in
    *Multi-Config* | Visual\ Studio*) config=${ORVELLA_CONFIG:-Release} ;;
  esac
  if [ "$status" -eq 0 ]; then
    cmake --build "$build" ${config:+--config "$config"} -j "$(nproc)" \
      --target "$@" >>"$log" 2>&1 || status=$?
  fi
  local took
  took=$(awk -v s="$start" -v e="$(date +%s%N)" \
    'BEGIN { printf "%.1f s", (e - s) / 1e9 }')
  if [ "$status" -ne 0 ]; then
    echo " failed after $took; its errors first, then its log:"
    show_failure_log "$log"
    rm -f "$log"
    exit 1
  fi
  rm -f "$log"
  echo " $took"
  host_dir="$build/bin${config:+/$config}"
  run_dir="$build/run${config:+/$config}"
}
