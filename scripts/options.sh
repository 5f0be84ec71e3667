# Sourced by the scripts for their command lines, after they set `usage` to
# the text --help prints (its first line "Usage: scripts/NAME ...").
#   show_usage          prints the usage on standard output and exits 0
#   usage_error TEXT    prints "NAME: TEXT" and where the usage is on
#                       standard error and exits 2
#   no_arguments ARG... --help shows the usage; any other argument is named
#                       as an error
show_usage() {
  printf '%s\n' "$usage"
  exit 0
}

usage_error() {
  local name
  name=$(basename "$0")
  printf "%s: %s (try 'scripts/%s --help')\n" "$name" "$1" "$name" >&2
  exit 2
}

no_arguments() {
  [ $# -eq 0 ] && return
  case "$1" in
    -h | --help) show_usage ;;
    -*) usage_error "unknown option '$1'" ;;
    *) usage_error "takes no arguments, not '$1'" ;;
  esac
}
