# Sourced by the scripts that run long steps with their output in a log.
# logged_step NAME TEXT COMMAND... prints "NAME: TEXT ..." and runs COMMAND
# (with errexit) with its output in a log, then ends the line with the time
# taken; when COMMAND fails, it says so and shows the log (as
# show_failure_log does) and returns COMMAND's exit status.
# show_failure_log LOG prints the log of a step that failed, indented by two
# spaces, on standard error: first its error lines (the compiler's, the
# linker's, CMake's), then the whole log without the build tool's progress
# lines ("[12/119] Building CXX object ..."), which would otherwise bury
# them.
logged_step() {
  local name=$1 text=$2 log start status=0 took
  shift 2
  log=$(mktemp)
  start=$(date +%s%N)
  printf '%s: %s ...' "$name" "$text"
  # Not "|| status=$?": that would switch errexit off inside COMMAND's
  # functions, and a failing command would go unnoticed.
  set +e
  (set -e; "$@") >"$log" 2>&1
  status=$?
  set -e
  took=$(awk -v s="$start" -v e="$(date +%s%N)" \
    'BEGIN { printf "%.1f s", (e - s) / 1e9 }')
  if [ "$status" -ne 0 ]; then
    echo " failed after $took; its errors first, then its log:"
    show_failure_log "$log"
  else
    echo " $took"
  fi
  rm -f "$log"
  return "$status"
}

show_failure_log() {
  local log=$1 errors
  errors=$(awk '
    # A CMake error: its line and the indented message below it.
    /^CMake Error/ { cmake = 1; blanks = 0; print; next }
    cmake && /^$/ { blanks++; next }
    cmake && /^  / { for (; blanks > 0; blanks--) print ""; print; next }
    { cmake = 0 }
    /(^|: )(fatal )?error[: ]|undefined reference to/ { print }
  ' "$log" | head -n 40)
  {
    if [ -n "$errors" ]; then
      printf '%s\n' "$errors" | sed 's/^/  /'
      echo "  --- the whole log:"
    fi
    grep -Ev '^\[[0-9]+/[0-9]+\] ' "$log" | sed 's/^/  /'
  } >&2
}
