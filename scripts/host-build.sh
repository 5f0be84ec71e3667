# Sourced by the scripts that run the Windows host. build_host TARGET...
# configures and builds TARGETs with the CMake preset ORVELLA_PRESET (default
# windows) and sets host_dir to the folder that holds orvella.exe, its DLLs
# and data/, and run_dir to a folder for the run's own files. A multi-config
# preset (windows-multi) builds the configuration ORVELLA_CONFIG (default
# Release), whose folder is bin/<Config>; a single-config one has bin/.
build_host() {
  local preset=${ORVELLA_PRESET:-windows}
  local build="$root/build/$preset"
  cmake --preset "$preset" >/dev/null
  local generator
  generator=$(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "$build/CMakeCache.txt")
  case "$generator" in
    *Multi-Config* | Visual\ Studio*)
      local config=${ORVELLA_CONFIG:-Release}
      cmake --build "$build" --config "$config" -j "$(nproc)" \
        --target "$@" >/dev/null
      host_dir="$build/bin/$config"
      run_dir="$build/run/$config"
      ;;
    *)
      cmake --build "$build" -j "$(nproc)" --target "$@" >/dev/null
      host_dir="$build/bin"
      run_dir="$build/run"
      ;;
  esac
}
