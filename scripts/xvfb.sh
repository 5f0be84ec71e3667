# Sourced by the scripts that run Windows programs: start_xvfb starts a
# private Xvfb display for the rest of the script (when none is given in
# ORVELLA_DISPLAY) and stops it when the script exits. ORVELLA_XVFB_SCREEN
# sets its screen (default 1280x1024x24).
#
# Wine keeps a prefix's desktop process running for a few seconds after its
# last program ends; had the display gone first, it would print "X
# connection ... broken" lines on the terminal after the script. So the
# server is stopped only once no process uses the display any more (waiting
# at most 30 s).
start_xvfb() {
  if [ -n "${ORVELLA_DISPLAY:-}" ]; then
    export DISPLAY="$ORVELLA_DISPLAY"
    return
  fi
  # The server picks a free display number itself (-displayfd) and writes
  # it to the pipe: scripts that start at once never share a display, so
  # none stops a display under another script's programs.
  local work n=
  work=$(mktemp -d)
  mkfifo "$work/display"
  Xvfb -displayfd 3 -screen 0 "${ORVELLA_XVFB_SCREEN:-1280x1024x24}" \
    -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
  ORVELLA_XVFB_PID=$!
  read -r -t 10 n <"$work/display" || true
  rm -rf "$work"
  if [ -z "$n" ]; then
    kill "$ORVELLA_XVFB_PID" 2>/dev/null || true
    echo "xvfb: no display came up" >&2
    return 1
  fi
  trap stop_xvfb EXIT
  export DISPLAY=":$n"
}

# True while a process other than the server runs with this DISPLAY.
xvfb_display_in_use() {
  env -u DISPLAY grep -qsxz "DISPLAY=$DISPLAY" /proc/[0-9]*/environ
}

stop_xvfb() {
  local i
  for i in $(seq 1 300); do
    xvfb_display_in_use || break
    sleep 0.1
  done
  kill "$ORVELLA_XVFB_PID" 2>/dev/null || true
}
