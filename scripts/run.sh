#!/usr/bin/env bash
# Builds the Windows host and runs it under Wine on a private Xvfb display
# with the stand-in engine's demo script (data/flutter_assets/script.txt):
# prints each request and its reply readably, where the Firebase heartbeat
# files were written and the path of a screenshot of the window, and exits
# with the host's exit code. Builds orvella-inspect.exe beside the host and
# shows how it reads those files.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
usage="Usage: scripts/run.sh [-- HOST-ARGUMENT...]
Installs what is missing, builds the Windows host and runs it under Wine on
a private Xvfb display with the stand-in engine's demo script: prints each
request and its reply readably, where the heartbeat files were written and
the path of a screenshot of the window, and exits with the host's exit code.
Builds orvella-inspect.exe beside the host and shows how it reads those
heartbeat files. Arguments after -- are passed to orvella.exe.

Environment:
  ORVELLA_PRESET       the CMake preset to build (default windows)
  ORVELLA_CONFIG       the configuration of a multi-config preset (default
                       Release), e.g.
                       ORVELLA_PRESET=windows-multi ORVELLA_CONFIG=Debug
  ORVELLA_WINEPREFIX   the Wine prefix (default .deps/wineprefix)
  ORVELLA_DISPLAY      an X display to use instead of a private Xvfb one
  ORVELLA_XVFB_SCREEN  the private display's screen (default 1600x900x24)"
source "$root/scripts/options.sh"
host_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    -h | --help) show_usage ;;
    --)
      shift
      host_args=("$@")
      break
      ;;
    -*) usage_error "unknown option '$1' (arguments for the host go after --)" ;;
    *) usage_error "unexpected argument '$1' (arguments for the host go after --)" ;;
  esac
done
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

# The window is 1280x720 at (10, 10) plus its frame: give it room.
export ORVELLA_XVFB_SCREEN=${ORVELLA_XVFB_SCREEN:-1600x900x24}
source "$root/scripts/xvfb.sh"
start_xvfb
export WINEPREFIX="${ORVELLA_WINEPREFIX:-$root/.deps/wineprefix}"

echo "Running $bin/orvella.exe${host_args[*]:+ ${host_args[*]}} under Wine" \
     "on display $DISPLAY with the demo script $script"
ORVELLA_ENGINE_TRANSCRIPT="$transcript" \
  "$root/scripts/wine-run.sh" "$bin/orvella.exe" "${host_args[@]}" &
host=$!

# The screenshot is taken once every request of the script has its answer,
# while the script's last wait keeps the window open.
requests=$(grep -c '^send ' "$script" || true)
answered() {
  local count=0
  if [ -f "$transcript" ]; then
    count=$(grep -cE '^(reply|noreply) ' "$transcript" || true)
  fi
  echo "${count:-0}"
}
while kill -0 "$host" 2>/dev/null; do
  if [ "$(answered)" -ge "$requests" ]; then
    sleep 0.3
    xwd -root -silent -display "$DISPLAY" >"$out/screen.xwd" &&
      python3 "$root/scripts/xwd_to_png.py" "$out/screen.xwd" "$screenshot"
    rm -f "$out/screen.xwd"
    break
  fi
  sleep 0.1
done

status=0
wait "$host" || status=$?

echo
if [ -f "$transcript" ]; then
  python3 "$root/scripts/show_run.py" "$script" "$transcript"
else
  echo "The host wrote no transcript."
fi

echo
heartbeats="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/firebase-heartbeat"
if [ -d "$heartbeats" ]; then
  echo "Heartbeat files were written to $heartbeats:"
  ls -l "$heartbeats"
  echo "Read one with orvella-inspect (README: \"Reading heartbeat files" \
       "and channel messages\"), for example:"
  for file in "$heartbeats"/heartbeats-*; do
    echo "  scripts/wine-run.sh $bin/orvella-inspect.exe heartbeat $file"
    break
  done
else
  echo "No heartbeat files were written (expected in $heartbeats)."
fi
if [ -f "$screenshot" ]; then
  echo "Screenshot of the window: $screenshot"
else
  echo "No screenshot was taken: the host ended before its script's answers."
fi
echo "Host exit code: $status"
exit "$status"
