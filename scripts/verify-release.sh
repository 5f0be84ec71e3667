#!/usr/bin/env bash
# Checks that a release's packages come from the commit they name: rebuilds
# that commit, unsigned, in a folder of its own, gives each binary and
# package of the rebuild the release's own signature (taken out of the
# release: packaging/release_signatures.py) and compares every package
# byte for byte (packaging/release_diff.py; packaging/README.md,
# "Reproducible packages").
#
# RELEASE_DIR holds the release's packages as scripts/package.sh names
# them: NAME-VERSION-windows-x64.zip, .msi, -setup.exe and -symbols.zip, and
# for a build with an update feed update.json and update.json.sig, with
# --release-url winget/ and NAME.json (packaging/release_packages.py lists
# what a build makes). The rebuild
# uses the commit's own scripts/package.sh, with this environment: a
# release built with SOURCE_DATE_EPOCH, an outside engine, app bundle or
# plugin modules (ORVELLA_ENGINE_DIR and the others package.sh reads) is
# verified with the same ones set.
#
# The release folder is only read: a work folder that is, holds or lies
# inside it (as the system resolves them) is refused, and a release with a
# name in a package that could reach outside the folder it is unpacked into
# is "not a release of this project" before anything is written.
#
# Prints one line per package, "same NAME" or "differs NAME: FIELD" (also
# for a package the release lacks and a file no build makes), then
# "reproduced" (exit 0) or "not reproduced" (exit 1); exit 1 for a release
# that is not one of this project, exit 2 for a command line or release
# folder it cannot use.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
usage="Usage: scripts/verify-release.sh [--commit REV] [--work DIR] [--from-build DIR] RELEASE_DIR
Rebuilds the commit of the release in RELEASE_DIR (its ZIP, MSI, setup
program and symbols archive, as scripts/package.sh names them) unsigned,
attaches the release's signatures to each binary and package of the
rebuild and compares them byte for byte.

  --commit REV      the release's commit (default: HEAD of this checkout)
  --work DIR        where the rebuild is made and kept (default: a
                    temporary folder, removed at the end)
  --from-build DIR  package this build of the release's commit, already
                    made, instead of cloning and building
  -h, --help        this text

Prints \"same NAME\" or \"differs NAME: FIELD\" for each package a build
makes (the first field that differs: PE stamp, section, ZIP entry, MSI
stream...; or missing from the release) and for any other file of
RELEASE_DIR, then \"reproduced\" (exit 0) or \"not reproduced\" (exit 1).
RELEASE_DIR is only read: a work folder that is, holds or lies inside it is
refused. The rebuild sees this environment: set SOURCE_DATE_EPOCH,
ORVELLA_ENGINE_DIR and the others as the release's build had them."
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
release=$(realpath "$release")
# The commit named plainly before anything is cloned or built.
if [ -z "$from_build" ]; then
  revision=$commit
  commit=$(git -C "$root" rev-parse --verify --quiet "$commit^{commit}") ||
    usage_error "--commit $revision names no commit of $root: give a tag,\
 branch or commit id of it (a release's tag may need 'git fetch --tags')"
fi

# inside FOLDER OTHER: whether FOLDER is OTHER or lies below it (both
# resolved).
inside() { [ "$1" = "$2" ] || [[ $1 == "${2%/}"/* ]]; }
if [ -n "$work" ] && { inside "$work" "$release" || inside "$release" "$work"; }; then
  usage_error "the work folder $work and the release folder $release overlap: the rebuild would write where the release is; give a work folder beside it"
fi

if [ -z "$work" ]; then
  # (A killed check's temporary folder, with its clone and build, goes at
  # the next check.)
  source "$root/scripts/run-folders.sh"
  clear_dead_runs "${TMPDIR:-/tmp}" orvella-verify
  work=$(mktemp -d "${TMPDIR:-/tmp}/orvella-verify.$run_id.XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work"
log="$work/verify.log"
: >"$log"
# Everything of the rebuild, its temporary folders too, stays in the work
# folder.
export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR"

# fail MESSAGE: names what could not be done, shows the log, exit 1.
source "$root/scripts/failure-log.sh"
fail() {
  echo "verify-release.sh: $*; its log:" >&2
  show_failure_log "$log"
  exit 1
}

signatures="$work/signatures"
rm -rf "$signatures"
status=0
python3 "$root/packaging/release_signatures.py" "$release" "$signatures" \
  >>"$log" 2>"$work/signatures.err" || status=$?
case $status in
  0) ;;
  1) echo "verify-release.sh: $release is $(cat "$work/signatures.err")" >&2
    exit 1 ;;
  2) usage_error "$(sed 's/^release_signatures.py: //' "$work/signatures.err")" ;;
  *) cat "$work/signatures.err" >>"$log"
    fail "the release's signatures cannot be read" ;;
esac
# The feed's signature goes to the rebuild as it is: package.sh attaches it
# when it is one of the rebuilt feed by the key the build embeds.
if [ -f "$release/update.json.sig" ] && [ ! -L "$release/update.json.sig" ]
then
  cp "$release/update.json.sig" "$signatures/update.json.sig"
fi
# The package managers' manifests are made again for the address the
# release's own give (the comparison names a manifest made for another).
release_url=$(python3 "$root/packaging/release_packages.py" release-url \
  "$release" 2>>"$log") || fail "the release's address cannot be read"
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
"${package[@]}" --dist "$rebuilt" --signatures "$signatures" \
  ${release_url:+--release-url "$release_url"} >>"$log" 2>&1 ||
  fail "the rebuild failed"

status=0
python3 "$root/packaging/release_diff.py" "$release" "$rebuilt" \
  2>>"$log" || status=$?
[ "$status" -le 1 ] || fail "the rebuild cannot be compared"
exit "$status"
