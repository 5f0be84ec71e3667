# Sourced by the scripts that make work folders: names them after the run
# that owns them, so that a later run can tell the folders of runs that are
# gone (a run killed with SIGKILL runs no clean-up of its own) and remove
# them.
#   run_id                   HOST-PID-START of this run (START: the
#                            process's start time, in clock ticks since
#                            boot, so that a reused PID is told apart)
#   clear_dead_runs DIR NAME removes DIR/NAME.<run id>.* of this host whose
#                            run is gone; another host's, a live run's and
#                            folders named otherwise stay

# process_start PID: the start time of process PID (field 22 of
# /proc/PID/stat, read after the command name, which may hold blanks);
# nothing when there is no such process.
process_start() {
  local stat fields
  { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 0
  read -ra fields <<<"${stat##*) }"
  printf '%s' "${fields[19]-}"
}

run_id="${HOSTNAME:-host}-$$-$(process_start $$)"

clear_dead_runs() {
  local folder id
  for folder in "$1/$2".*; do
    [ -d "$folder" ] || continue
    id=${folder#"$1/$2."}
    id=${id%.*}
    [[ $id =~ ^(.+)-([0-9]+)-([0-9]+)$ ]] || continue
    [ "${BASH_REMATCH[1]}" = "${HOSTNAME:-host}" ] || continue
    [ "$(process_start "${BASH_REMATCH[2]}")" = "${BASH_REMATCH[3]}" ] &&
      continue
    rm -rf "$folder" 2>/dev/null || true
  done
}
