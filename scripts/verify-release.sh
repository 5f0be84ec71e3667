#!/usr/bin/env bash
# Checks that a release's packages come from the commit they name: rebuilds
# that commit, unsigned, in a folder of its own, gives each binary and
# package of the rebuild the release's own signature (taken out of the
# release: packaging/release_signatures.py) and compares every package
# byte for byte (README, "Reproducible packages").
#
# RELEASE_DIR holds the release's packages as scripts/package.sh names
# them: NAME-VERSION-windows-x64.zip and, compared when present, .msi,
# -setup.exe and -symbols.zip, and the update feed update.json with its
# signature update.json.sig (kept when it is one of the rebuilt feed by the
# key the build embeds). The rebuild uses the commit's own
# scripts/package.sh, with this environment: a release built with
# SOURCE_DATE_EPOCH, an outside engine, app bundle or plugin modules
# (ORVELLA_ENGINE_DIR and the others package.sh reads) is verified with the
# same ones set.
#
# Prints one line per package, "same NAME" or "differs NAME: FIELD", then
# "reproduced" (exit 0) or "not reproduced" (exit 1); exit 2 for a command
# line or release folder it cannot use.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
usage="Usage: scripts/verify-release.sh [--commit REV] [--work DIR] [--from-build DIR] RELEASE_DIR
Rebuilds the commit of the release in RELEASE_DIR (its ZIP, MSI, setup
program and symbols archive, as scripts/package.sh names them, and its
update feed update.json with update.json.sig) unsigned,
attaches the release's signatures to each binary and package of the
rebuild and compares them byte for byte.

  --commit REV      the release's commit (default: HEAD of this checkout)
  --work DIR        where the rebuild is made and kept (default: a
                    temporary folder, removed at the end)
  --from-build DIR  package this build of the release's commit, already
                    made, instead of cloning and building
  -h, --help        this text

Prints \"same NAME\" or \"differs NAME: FIELD\" for each package (the first
field that differs: PE stamp, section, ZIP entry, MSI stream...), then
\"reproduced\" (exit 0) or \"not reproduced\" (exit 1). The rebuild sees
this environment: set SOURCE_DATE_EPOCH, ORVELLA_ENGINE_DIR and the others
as the release's build had them."
source "$root/scripts/options.sh"

commit=HEAD
work=
from_build=
release=
while [ $# -gt 0 ]; do
  case "$1" in
    -h | --help) show_usage ;;
    --commit | --work | --from-build)
      if [ $# -lt 2 ] || [ -z "$2" ] || [[ $2 == -* ]]; then
        usage_error "$1 needs a value"
      fi
      case "$1" in
        --commit) commit=$2 ;;
        --work) work=$(realpath -m "$2") ;;
        --from-build) from_build=$(realpath -m "$2") ;;
      esac
      shift 2
      ;;
    -*) usage_error "unknown option '$1'" ;;
    *)
      [ -z "$release" ] || usage_error "one release folder only, not '$1' too"
      release=$1
      shift
      ;;
  esac
done
[ -n "$release" ] || usage_error "no release folder given"
[ -d "$release" ] || usage_error "$release is not a folder"
release=$(cd "$release" && pwd)

shopt -s nullglob
archives=()
for archive in "$release"/*-windows-x64.zip; do
  [[ $archive == *-symbols.zip ]] || archives+=("$archive")
done
shopt -u nullglob
if [ ${#archives[@]} -ne 1 ]; then
  usage_error "$release must hold one NAME-VERSION-windows-x64.zip (found ${#archives[@]})"
fi
base=$(basename "${archives[0]}" .zip)

if [ -z "$work" ]; then
  work=$(mktemp -d "${TMPDIR:-/tmp}/orvella-verify.XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work"
log="$work/verify.log"
: >"$log"

# fail MESSAGE: names what could not be done, shows the log, exit 1.
fail() {
  echo "verify-release.sh: $*; its log:" >&2
  sed 's/^/  /' "$log" >&2
  exit 1
}

signatures="$work/signatures"
rm -rf "$signatures"
python3 "$root/packaging/release_signatures.py" "$release" "$base" \
  "$signatures" >>"$log" 2>&1 ||
  fail "the release's signatures cannot be read"
# The feed's signature is attached as it is, when the rebuilt feed is the
# one it signs with the key the build embeds.
if [ -f "$release/update.json.sig" ]; then
  cp "$release/update.json.sig" "$signatures/update.json.sig"
fi
echo "verify-release: $(find "$signatures" -name '*.sig' | wc -l)" \
  "signatures taken from $release" >&2

rebuilt="$work/dist"
rm -rf "$rebuilt"
if [ -n "$from_build" ]; then
  package=("$root/scripts/package.sh" --from-build "$from_build")
  echo "verify-release: packaging the build $from_build" >&2
else
  source="$work/source"
  rm -rf "$source"
  git clone --quiet --no-checkout "$root" "$source" >>"$log" 2>&1 ||
    fail "$root cannot be cloned"
  git -C "$source" checkout --quiet --detach "$commit" >>"$log" 2>&1 ||
    fail "commit $commit cannot be checked out"
  # The cross-built dependencies of this checkout, shared: their folder is
  # written under a fixed name, wherever it is.
  if [ -d "$root/.deps" ]; then ln -s "$root/.deps" "$source/.deps"; fi
  package=("$source/scripts/package.sh")
  echo "verify-release: rebuilding $(git -C "$source" rev-parse HEAD)" \
    "in $source" >&2
fi
"${package[@]}" --dist "$rebuilt" --signatures "$signatures" >>"$log" 2>&1 ||
  fail "the rebuild failed"

differing=0
for name in "$base.zip" "$base.msi" "$base-setup.exe" "$base-symbols.zip" \
  update.json update.json.sig; do
  [ -f "$release/$name" ] || continue
  if [ ! -f "$rebuilt/$name" ]; then
    echo "differs $name: not made by the rebuild"
    differing=$((differing + 1))
  elif difference=$(python3 "$root/packaging/release_diff.py" \
    "$release/$name" "$rebuilt/$name"); then
    echo "same $name"
  else
    echo "differs ${difference:-$name: unreadable}"
    differing=$((differing + 1))
  fi
done
if [ "$differing" -ne 0 ]; then
  echo "not reproduced"
  exit 1
fi
echo "reproduced"
