# Sourced by the scripts that run long steps with their output in a log.
# show_failure_log LOG prints the log of a step that failed, indented by two
# spaces, on standard error: first its error lines (the compiler's, the
# linker's, CMake's), then the whole log without the build tool's progress
# lines ("[12/119] Building CXX object ..."), which would otherwise bury
# them.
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
