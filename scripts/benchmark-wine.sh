# Sourced by the benchmarks that run the Windows host under Wine
# (scripts/benchmark-startup.sh, scripts/benchmark-idle.sh); $root is the
# repository.
#
# cpu_option ARGUMENT...
#   when the first ARGUMENT is --cpu N or --unpinned, sets cpu (N, or empty
#   for unpinned) and option_words (the words it took); else returns 1. A
#   missing or bad N is a usage error (scripts/options.sh).
# start_benchmark_wine CPU NAME
#   pins this shell, and so everything it starts from here on (Xvfb, the
#   Wine server, the programs), to CPU (none when empty); starts a private
#   Xvfb display (ORVELLA_DISPLAY: one of the caller's) and a private Wine
#   prefix run_dir/NAME-prefix (ORVELLA_WINEPREFIX: one of the caller's,
#   kept), whose Wine server stays up through the benchmark with a program
#   that holds the Wine desktop open meanwhile: every run then finds the
#   system's services and the desktop running, as on Windows, instead of
#   paying for the server's start, wineboot and the desktop process
#   (hundreds of milliseconds), and no other Wine user of the machine shares
#   the server with the programs measured. All of it ends when the shell
#   exits.
# The two below run after build_host (scripts/host-build.sh).
# ship_stripped DEST PROGRAM...
#   DEST: the app as it ships, from host_dir: data/, the app's binaries
#   (package-info.json's own ones and the extra PROGRAMs, the references,
#   each stripped as the packages strip them: a build's binaries carry their
#   debug information, which the loader would read with them; the outside
#   ones as they are).

cpu_option() {
  case "$1" in
    --cpu)
      [ $# -ge 2 ] || usage_error "--cpu needs a CPU number"
      [[ "$2" =~ ^[0-9]+$ ]] || usage_error "--cpu needs a CPU number, not '$2'"
      cpu=$2
      option_words=2 ;;
    --unpinned)
      cpu=
      option_words=1 ;;
    *) return 1 ;;
  esac
}

start_benchmark_wine() {
  local cpu=$1 name=$2
  if [ -n "$cpu" ]; then
    taskset -cp "$cpu" $$ >/dev/null
  fi
  export ORVELLA_XVFB_SCREEN=${ORVELLA_XVFB_SCREEN:-1600x900x24}
  source "$root/scripts/xvfb.sh"
  start_xvfb
  benchmark_prefix="${ORVELLA_WINEPREFIX:-$run_dir/$name-prefix}"
  benchmark_desktop_holder=
  trap finish_benchmark_wine EXIT
  if [ -z "${ORVELLA_WINEPREFIX:-}" ]; then
    "$root/scripts/wine-prefix.sh" make "$benchmark_prefix"
  fi
  source "$root/scripts/wine-env.sh"
  wine_env "$benchmark_prefix"
  /usr/lib/wine/wineserver -p10
  wine notepad.exe >/dev/null 2>&1 &
  benchmark_desktop_holder=$!
  wine cmd.exe /c exit 0 >/dev/null 2>&1 || true
}

finish_benchmark_wine() {
  [ -n "$benchmark_desktop_holder" ] && kill "$benchmark_desktop_holder" 2>/dev/null
  if [ -z "${ORVELLA_WINEPREFIX:-}" ]; then
    "$root/scripts/wine-prefix.sh" remove "$benchmark_prefix"
  fi
  stop_xvfb
}

ship_stripped() {
  local dest=$1
  shift
  local info="$host_dir/../package-info.json"
  [ -f "$info" ] || info="$host_dir/../../package-info.json"
  local own=() outside=()
  mapfile -t own < <(python3 "$root/packaging/package.py" info "$info" \
    own_binaries)
  mapfile -t outside < <(python3 "$root/packaging/package.py" info "$info" \
    outside_binaries)
  rm -rf "$dest" && mkdir -p "$dest"
  cp -r "$host_dir/data" "$dest/"
  local binary
  for binary in "${own[@]}" "$@"; do
    [ -n "$binary" ] || continue
    x86_64-w64-mingw32-strip --strip-all -o "$dest/$binary" \
      "$host_dir/$binary"
  done
  for binary in "${outside[@]}"; do
    if [ -n "$binary" ]; then cp "$host_dir/$binary" "$dest/"; fi
  done
}
