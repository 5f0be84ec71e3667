# Sourced by the scripts that run Windows programs: start_xvfb starts a
# private Xvfb display for the rest of the script (when none is given in
# ORVELLA_DISPLAY) and stops it when the script exits. ORVELLA_XVFB_SCREEN
# sets its screen (default 1280x1024x24).
start_xvfb() {
  if [ -n "${ORVELLA_DISPLAY:-}" ]; then
    export DISPLAY="$ORVELLA_DISPLAY"
    return
  fi
  local n
  for n in $(seq 90 140); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || break
  done
  Xvfb ":$n" -screen 0 "${ORVELLA_XVFB_SCREEN:-1280x1024x24}" -nolisten tcp \
    >/dev/null 2>&1 &
  ORVELLA_XVFB_PID=$!
  trap 'kill "$ORVELLA_XVFB_PID" 2>/dev/null || true' EXIT
  export DISPLAY=":$n"
  local i
  for i in $(seq 1 50); do
    [ -e "/tmp/.X11-unix/X$n" ] && return
    sleep 0.1
  done
  echo "xvfb: display :$n did not come up" >&2
  return 1
}
