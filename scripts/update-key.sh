#!/usr/bin/env bash
# Makes the key pair that signs the update feed: FOLDER/update-key.pub, the
# public key a build embeds (ORVELLA_UPDATE_PUBLIC_KEY), and
# FOLDER/update-key.private, the private key that scripts/package.sh signs
# the feed with (ORVELLA_UPDATE_SIGNING_KEY), encrypted with a password
# (AES-256, PKCS#8) and readable by its owner alone, like the signing
# certificate. An ECDSA key on the curve P-256.

# The password reaches openssl on a descriptor, never on a command line or
# in a file. One in ORVELLA_UPDATE_SIGNING_PASSWORD: this process's
# /proc/PID/environ keeps it, unset or not, and so does every process forked
# from it, so before anything is forked the script starts again without it,
# reading it from a pipe (--password-fd), as scripts/package.sh does.
# Tracing is off meanwhile (bash -x, or xtrace inherited through SHELLOPTS).
{ tracing=${-//[^x]/}; set +x; } 2>/dev/null
if [ -n "${ORVELLA_UPDATE_SIGNING_PASSWORD+set}" ]; then
  exec {password_fd}<<<"$ORVELLA_UPDATE_SIGNING_PASSWORD"
  unset ORVELLA_UPDATE_SIGNING_PASSWORD
  exec "$BASH" ${tracing:+-x} "${BASH_SOURCE[0]}" --password-fd \
    "$password_fd" "$@"
fi
if [ -n "$tracing" ]; then set -x; fi

set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
usage="Usage: scripts/update-key.sh [--password-fd N] FOLDER
Makes the update feed's key pair in FOLDER (made if missing, readable by
you alone): update-key.pub, the public key a build embeds
(-DORVELLA_UPDATE_PUBLIC_KEY=FOLDER/update-key.pub), and update-key.private,
the private key scripts/package.sh signs the feed with
(ORVELLA_UPDATE_SIGNING_KEY=FOLDER/update-key.private), encrypted with a
password. The password comes from the file ORVELLA_UPDATE_SIGNING_PASSWORD_FILE
names, from descriptor N (--password-fd N), or from
ORVELLA_UPDATE_SIGNING_PASSWORD (without a final line end), else it is asked
for on the terminal. A folder that already holds either file is left as it
is: a key is never replaced.

Keep update-key.private and its password as you keep the signing
certificate: whoever has both can update every installed copy."
source "$root/scripts/options.sh"

folder=
password_fd=
while [ $# -gt 0 ]; do
  case "$1" in
    -h | --help) show_usage ;;
    --password-fd)
      if [ $# -lt 2 ] || ! [[ $2 =~ ^[0-9]+$ ]]; then
        usage_error "--password-fd needs a descriptor number"
      fi
      [ -z "$password_fd" ] || usage_error "the password is given twice"
      password_fd=$2
      shift 2
      ;;
    -*) usage_error "unknown option '$1'" ;;
    *)
      [ -z "$folder" ] || usage_error "takes one FOLDER, not '$folder' and '$1'"
      folder=$1
      shift
      ;;
  esac
done
[ -n "$folder" ] || usage_error "no FOLDER given"

say() { echo "update-key: $*"; }
fail() {
  echo "update-key: $*" >&2
  exit 1
}

for name in update-key.pub update-key.private; do
  if [ -e "$folder/$name" ]; then
    fail "$folder/$name exists; a key is never replaced (choose another folder)"
  fi
done

{ set +x; } 2>/dev/null
password=
if [ -n "$password_fd" ] && [ -n "${ORVELLA_UPDATE_SIGNING_PASSWORD_FILE+set}" ]
then
  usage_error "the password is given twice (--password-fd and" \
    "ORVELLA_UPDATE_SIGNING_PASSWORD_FILE)"
elif [ -n "$password_fd" ]; then
  { : <&"$password_fd"; } 2>/dev/null ||
    usage_error "--password-fd $password_fd: no such descriptor is open"
  IFS= read -r -d '' password <&"$password_fd" || true
elif [ -n "${ORVELLA_UPDATE_SIGNING_PASSWORD_FILE+set}" ]; then
  [ -f "$ORVELLA_UPDATE_SIGNING_PASSWORD_FILE" ] ||
    usage_error "ORVELLA_UPDATE_SIGNING_PASSWORD_FILE is not a file"
  IFS= read -r -d '' password <"$ORVELLA_UPDATE_SIGNING_PASSWORD_FILE" || true
fi
case $password in
  *$'\r\n') password=${password%$'\r\n'} ;;
  *$'\n') password=${password%$'\n'} ;;
esac
if [ -n "$tracing" ]; then set -x; fi
if [ -z "$password_fd" ] && [ -z "${ORVELLA_UPDATE_SIGNING_PASSWORD_FILE+set}" ]
then
  [ -t 0 ] || fail "no password is given (ORVELLA_UPDATE_SIGNING_PASSWORD," \
    "ORVELLA_UPDATE_SIGNING_PASSWORD_FILE or --password-fd) and there is no" \
    "terminal to ask for it on"
  { set +x; } 2>/dev/null
  read -r -s -p "Password for update-key.private: " password
  echo
  read -r -s -p "The same password again: " again
  echo
  if [ -n "$tracing" ]; then set -x; fi
  [ "$password" = "$again" ] || fail "the two passwords differ"
fi
[ -n "$password" ] || fail "the password is empty"

umask 077
mkdir -p "$folder"
folder=$(cd "$folder" && pwd)
work=$(mktemp -d "$folder/.update-key.XXXXXX")
trap 'rm -rf "$work"' EXIT
log="$work/openssl.log"

{ set +x; } 2>/dev/null
if ! openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 \
  -aes-256-cbc -pass fd:3 -out "$work/update-key.private" \
  3< <(printf '%s' "$password") >"$log" 2>&1 ||
  ! openssl pkey -in "$work/update-key.private" -passin fd:3 -pubout \
    -out "$work/update-key.pub" 3< <(printf '%s' "$password") >>"$log" 2>&1
then
  if [ -n "$tracing" ]; then set -x; fi
  echo "update-key: openssl failed; its log:" >&2
  sed 's/^/  /' "$log" >&2
  exit 1
fi
if [ -n "$tracing" ]; then set -x; fi
chmod 600 "$work/update-key.private"
chmod 644 "$work/update-key.pub"
mv "$work/update-key.pub" "$folder/update-key.pub"
mv "$work/update-key.private" "$folder/update-key.private"
say "public key: $folder/update-key.pub (configure the build with" \
  "-DORVELLA_UPDATE_PUBLIC_KEY=$folder/update-key.pub)"
say "private key: $folder/update-key.private (encrypted; sign the feed" \
  "with ORVELLA_UPDATE_SIGNING_KEY=$folder/update-key.private scripts/package.sh)"
