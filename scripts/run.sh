#!/usr/bin/env bash
# Builds the Windows host and runs it under Wine on a private Xvfb display,
# and says which engine, app bundle and plugins it runs. The engine, app
# bundle and plugin modules are the ones scripts/package.sh would package:
# the app's own when the environment names them (ORVELLA_ENGINE_DIR and the
# others, built in the same folder as package.sh builds them;
# scripts/build-settings.sh), else the stand-ins; --build-dir runs a build
# folder of one's own.
# With the stand-in engine it plays the engine's script
# (data/flutter_assets/script.txt, the demo's by default): prints each
# request and its reply readably and the path of a screenshot of the window
# once every request has its answer. With an outside engine it runs the app
# until the app exits (or Ctrl-C) and takes the screenshot once the window
# is shown. Both then say where the Firebase heartbeat files were written
# and exit with the host's exit code; orvella-inspect.exe is built beside
# the host, and the command that reads those files with it is shown.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
usage="Usage: scripts/run.sh [--build-dir DIR] [-- HOST-ARGUMENT...]
Installs what is missing, builds the Windows host and runs it under Wine on
a private Xvfb display, and says which engine, app bundle and plugins it
runs. With the stand-in engine it plays the engine's script (the demo's):
prints each request and its reply readably and the path of a screenshot of
the window. With your own engine it runs your app until it exits (Ctrl-C
ends it) and takes a screenshot once its window is shown. Then it says
where the heartbeat files were written and exits with the host's exit code.
Builds orvella-inspect.exe beside the host and shows how it reads those
heartbeat files.

  --build-dir DIR  build and run DIR, a build folder of your own (configured
                   with the preset when it has no configuration yet); it
                   keeps its configuration, as with scripts/package.sh
  --               the arguments after it go to orvella.exe
  -h, --help       this text

Environment:
  ORVELLA_ENGINE_DIR, ORVELLA_APP_BUNDLE, ORVELLA_PLUGINS_DIR,
  ORVELLA_PLUGIN_SOURCES
                       your engine, app bundle and plugin modules, as for
                       scripts/package.sh, which builds them in the same
                       folder (build/windows-outside-engine, or
                       build/windows-outside-plugins for plugins alone);
                       with --build-dir, a value that differs from the
                       folder's is refused
  ORVELLA_PRESET       the CMake preset to build (default windows)
  ORVELLA_CONFIG       the configuration of a multi-config preset (default
                       Release), e.g.
                       ORVELLA_PRESET=windows-multi ORVELLA_CONFIG=Debug
  ORVELLA_WINEPREFIX   the Wine prefix (default .deps/wineprefix); a
                       WINEPREFIX set to another one is refused
  ORVELLA_DISPLAY      an X display to use instead of a private Xvfb one
  ORVELLA_XVFB_SCREEN  the private display's screen (default 1600x900x24)"
source "$root/scripts/options.sh"
host_args=()
given=
while [ $# -gt 0 ]; do
  case "$1" in
    -h | --help) show_usage ;;
    --build-dir)
      if [ $# -lt 2 ] || [ -z "$2" ] || [[ $2 == -* ]]; then
        usage_error "--build-dir needs a folder"
      fi
      given=$(realpath -m "$2")
      shift 2
      ;;
    --)
      shift
      host_args=("$@")
      break
      ;;
    -*) usage_error "unknown option '$1' (arguments for the host go after --)" ;;
    *) usage_error "unexpected argument '$1' (arguments for the host go after --)" ;;
  esac
done
source "$root/scripts/wine-env.sh"
prefix=${ORVELLA_WINEPREFIX:-$root/.deps/wineprefix}
refuse_other_wineprefix "$prefix"
source "$root/scripts/build-settings.sh"
build_configuration "$given" ||
  usage_error "$configuration_problem; unset it to run the folder as\
 configured, or reconfigure the folder with cmake"
build=${given:-$(default_build_folder "${ORVELLA_PRESET:-windows}")}

cd "$root"
"$root/scripts/install-deps.sh"
source "$root/scripts/host-build.sh"
build_host orvella orvella-inspect

bin="$host_dir"
out="$run_dir"
script="$bin/data/flutter_assets/script.txt"
transcript="$out/transcript.txt"
screenshot="$out/screenshot.png"
mkdir -p "$out"
rm -f "$transcript" "$screenshot" "$out/screen.xwd"

# What runs, from the build's own description (package-info.json) and
# configuration.
info="$build/package-info.json"
standin_engine=$(python3 "$root/packaging/package.py" info "$info" \
  standin_engine)
plugins=$(python3 "$root/packaging/package.py" info "$info" plugins_from)
cached() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
if [ "$standin_engine" = true ]; then
  engine="the stand-in engine, playing the script $script"
  bundle="the stand-in's demo bundle"
else
  engine="$(cached ORVELLA_ENGINE_DIR)/flutter_windows.dll"
  bundle=$(cached ORVELLA_APP_BUNDLE)
fi

# The window is 1280x720 at (10, 10) plus its frame: give it room.
export ORVELLA_XVFB_SCREEN=${ORVELLA_XVFB_SCREEN:-1600x900x24}
source "$root/scripts/xvfb.sh"
start_xvfb
export WINEPREFIX="$prefix"

echo "Running $bin/orvella.exe${host_args[*]:+ ${host_args[*]}} under Wine" \
     "on display $DISPLAY"
echo "  engine:     $engine"
echo "  app bundle: $bundle"
echo "  plugins:    $plugins"
if [ "$standin_engine" != true ]; then
  echo "It runs until the app exits; Ctrl-C ends it."
fi
ORVELLA_ENGINE_TRANSCRIPT="$transcript" \
  "$root/scripts/wine-run.sh" "$bin/orvella.exe" "${host_args[@]}" &
host=$!

# take_screenshot: the whole screen, as a PNG.
take_screenshot() {
  xwd -root -silent -display "$DISPLAY" >"$out/screen.xwd" &&
    python3 "$root/scripts/xwd_to_png.py" "$out/screen.xwd" "$screenshot"
  rm -f "$out/screen.xwd"
}
# The stand-in's screenshot is taken once every request of the script has
# its answer, while the script's last wait keeps the window open; an
# outside engine's once the window is on the screen (xwd reads a window by
# its title only once it is shown).
requests=0
if [ -f "$script" ]; then requests=$(grep -c '^send ' "$script" || true); fi
answered() {
  local count=0
  if [ -f "$transcript" ]; then
    count=$(grep -cE '^(reply|noreply) ' "$transcript" || true)
  fi
  echo "${count:-0}"
}
while kill -0 "$host" 2>/dev/null; do
  if [ "$standin_engine" = true ] && [ "$(answered)" -ge "$requests" ]; then
    sleep 0.3
    take_screenshot
    break
  fi
  if [ "$standin_engine" != true ] &&
    xwd -name orvella -silent -display "$DISPLAY" >/dev/null 2>&1; then
    sleep 1
    take_screenshot
    break
  fi
  sleep 0.1
done

status=0
wait "$host" || status=$?

if [ "$standin_engine" = true ]; then
  echo
  if [ -f "$transcript" ]; then
    python3 "$root/scripts/show_run.py" "$script" "$transcript"
  else
    echo "The host wrote no transcript."
  fi
fi

# shell_word WORD: WORD as the shell reads it back, quoted where it holds
# more than the characters of a plain path.
shell_word() {
  if [[ $1 =~ ^[A-Za-z0-9_./:=@%+,-]+$ ]]; then
    printf '%s' "$1"
  else
    printf "'%s'" "${1//\'/\'\\\'\'}"
  fi
}

echo
heartbeats="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/firebase-heartbeat"
if [ -d "$heartbeats" ]; then
  echo "Heartbeat files were written to $heartbeats:"
  ls -l "$heartbeats"
  echo "Read one with orvella-inspect (tools/inspect/README.md), for" \
       "example:"
  setting=
  if [ "$prefix" != "$root/.deps/wineprefix" ]; then
    setting="ORVELLA_WINEPREFIX=$(shell_word "$prefix") "
  fi
  for file in "$heartbeats"/heartbeats-*; do
    echo "  $setting$(shell_word "$root/scripts/wine-run.sh")" \
      "$(shell_word "$bin/orvella-inspect.exe") heartbeat" \
      "$(shell_word "$file")"
    break
  done
else
  echo "No heartbeat files were written (expected in $heartbeats)."
fi
if [ -f "$screenshot" ]; then
  echo "Screenshot of the window: $screenshot"
else
  echo "No screenshot was taken: the host ended before its window was" \
    "shown or its script answered."
fi
echo "Host exit code: $status"
exit "$status"
