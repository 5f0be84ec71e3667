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
  local preset=${ORVELLA_PRESET:-windows} targets="$*" config
  build=${build:-$root/build/$preset}
  logged_step "$(basename "$0" .sh)" \
    "building ${targets// /, } in $build" configure_and_build "$preset" "$@" ||
    exit 1
  config=$(built_config)
  host_dir="$build/bin${config:+/$config}"
  run_dir="$build/run${config:+/$config}"
}

# configure_and_build PRESET TARGET...: the step of build_host.
configure_and_build() {
  local preset=$1 config
  shift
  local configure=(cmake -S "$root" -B "$build")
  if [ ! -f "$build/CMakeCache.txt" ]; then
    configure=(cmake --preset "$preset" -S "$root" -B "$build")
  fi
  "${configure[@]}" ${configuration[@]+"${configuration[@]}"}
  config=$(built_config)
  cmake --build "$build" ${config:+--config "$config"} -j "$(nproc)" \
    --target "$@"
}

# built_config: the configuration to build in |build|, for a multi-config
# generator; nothing for a single-config one.
built_config() {
  case "$(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "$build/CMakeCache.txt")" in
    *Multi-Config* | Visual\ Studio*) echo "${ORVELLA_CONFIG:-Release}" ;;
  esac
}
