#!/usr/bin/env python3
"""The signed update feed of a release, for scripts/package.sh and
scripts/verify-release.sh.

  update_feed.py write --info PACKAGE_INFO --setup SETUP.exe
                       --published S --days N OUT.json
      writes the feed of the setup program SETUP.exe: the app id and
      architecture, the version (four numbers), the publication time S and
      the expiry S + N days (seconds since 1970, UTC), and the setup
      program by its file name (beside the feed where both are published),
      size and SHA-256. Compact JSON with sorted members and a line end:
      the same inputs give the same bytes.
  update_feed.py raw-signature SIGNATURE.der OUT.sig
      turns openssl's DER ECDSA signature into the 64 bytes r || s (two
      32-byte big-endian numbers) the feed's signature file holds, the form
      Windows' BCryptVerifySignature takes.
  update_feed.py check --info PACKAGE_INFO FEED.json FEED.json.sig
                       [--setup SETUP.exe]
      checks, with openssl, that the signature is one of FEED.json by the
      public key the build embeds (package-info.json's update_public_key),
      and with --setup that the feed describes that setup program; names
      the first fault and exits 1.
"""
import argparse
import base64
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "update", "config"))
import update_public_key  # noqa: E402
from package import file_sha256  # noqa: E402

ARCHITECTURE = "x64"
DAY = 24 * 60 * 60


def feed_bytes(info, setup, published, days):
    """The feed's exact bytes."""
    if days < 1:
        raise SystemExit("update_feed.py: the feed must stay valid a day "
                         "at least")
    feed = {
        "app_id": info["app_id"],
        "architecture": ARCHITECTURE,
        "version": info["product_version"],
        "published": published,
        "expires": published + days * DAY,
        "setup": {
            "path": os.path.basename(setup),
            "size": os.path.getsize(setup),
            "sha256": file_sha256(setup),
        },
    }
    return (json.dumps(feed, sort_keys=True, separators=(",", ":"))
            + "\n").encode("ascii")


def der_length(data, at):
    """(length, offset after the length bytes) of the DER length at |at|."""
    first = data[at]
    if first < 0x80:
        return first, at + 1
    count = first & 0x7F
    if not 1 <= count <= 2:
        raise ValueError("a DER length of an unexpected size")
    return int.from_bytes(data[at + 1:at + 1 + count], "big"), at + 1 + count


def raw_signature(der):
    """r || s, 32 bytes each, of a DER ECDSA-Sig-Value on P-256."""
    if not der or der[0] != 0x30:
        raise ValueError("not a DER ECDSA signature")
    length, at = der_length(der, 1)
    if at + length != len(der):
        raise ValueError("the DER signature has trailing bytes")
    numbers = []
    for _ in range(2):
        if der[at] != 0x02:
            raise ValueError("not a DER ECDSA signature")
        length, at = der_length(der, at + 1)
        value = int.from_bytes(der[at:at + length], "big")
        if value >= 1 << 256:
            raise ValueError("a number of the signature is too large")
        numbers.append(value)
        at += length
    if at != len(der):
        raise ValueError("the DER signature has trailing bytes")
    return b"".join(n.to_bytes(32, "big") for n in numbers)


def der_signature(raw):
    """The DER form of r || s, for openssl."""
    if len(raw) != 64:
        raise ValueError("the signature is not 64 bytes")

    def integer(value):
        body = value.lstrip(b"\0") or b"\0"
        if body[0] & 0x80:
            body = b"\0" + body
        return bytes([0x02, len(body)]) + body

    body = integer(raw[:32]) + integer(raw[32:])
    return bytes([0x30, len(body)]) + body


def public_key_pem(blob_hex):
    """The PEM public key of the build's key blob (the reverse of
    update/config/update_public_key.py)."""
    blob = bytes.fromhex(blob_hex)
    if len(blob) != 72 or blob[:8] != update_public_key.BLOB_HEADER:
        raise ValueError("package-info.json's update_public_key is not a "
                         "P-256 key blob")
    der = update_public_key.SPKI_PREFIX + b"\x04" + blob[8:]
    text = base64.b64encode(der).decode()
    lines = [text[i:i + 64] for i in range(0, len(text), 64)]
    return ("-----BEGIN PUBLIC KEY-----\n" + "\n".join(lines)
            + "\n-----END PUBLIC KEY-----\n")


def check(info, feed_path, signature_path, setup=None):
    """The first fault of the signed feed, or None."""
    if not info.get("update_public_key"):
        return "the build configures no update feed (ORVELLA_UPDATE_URL)"
    with open(feed_path, "rb") as f:
        feed = f.read()
    with open(signature_path, "rb") as f:
        raw = f.read()
    try:
        pem = public_key_pem(info["update_public_key"])
        der = der_signature(raw)
    except ValueError as e:
        return str(e)
    with tempfile.TemporaryDirectory() as work:
        key = os.path.join(work, "key.pub")
        signature = os.path.join(work, "signature.der")
        with open(key, "w") as f:
            f.write(pem)
        with open(signature, "wb") as f:
            f.write(der)
        done = subprocess.run(["openssl", "dgst", "-sha256", "-verify", key,
                               "-signature", signature, feed_path],
                              capture_output=True, text=True, timeout=60)
    if done.returncode != 0:
        return ("the signature is not one of the feed by the build's key "
                "(ORVELLA_UPDATE_SIGNING_KEY is not the private key of "
                "ORVELLA_UPDATE_PUBLIC_KEY?)")
    if setup is not None:
        parsed = json.loads(feed)
        expected = json.loads(feed_bytes(info, setup, parsed["published"],
                                         1))
        for name in ("app_id", "architecture", "version", "setup"):
            if parsed.get(name) != expected[name]:
                return (f"the feed's {name} is {parsed.get(name)!r}, the "
                        f"setup program's {expected[name]!r}")
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    commands = parser.add_subparsers(dest="command", required=True)
    write = commands.add_parser("write")
    write.add_argument("--info", required=True)
    write.add_argument("--setup", required=True)
    write.add_argument("--published", type=int, required=True)
    write.add_argument("--days", type=int, required=True)
    write.add_argument("out")
    raw = commands.add_parser("raw-signature")
    raw.add_argument("der")
    raw.add_argument("out")
    checked = commands.add_parser("check")
    checked.add_argument("--info", required=True)
    checked.add_argument("--setup")
    checked.add_argument("feed")
    checked.add_argument("signature")
    args = parser.parse_args()

    if args.command == "write":
        with open(args.info, encoding="utf-8") as f:
            info = json.load(f)
        data = feed_bytes(info, args.setup, args.published, args.days)
        with open(args.out, "wb") as f:
            f.write(data)
    elif args.command == "raw-signature":
        with open(args.der, "rb") as f:
            try:
                signature = raw_signature(f.read())
            except (ValueError, IndexError) as e:
                raise SystemExit(f"update_feed.py: {e}")
        with open(args.out, "wb") as f:
            f.write(signature)
    else:
        with open(args.info, encoding="utf-8") as f:
            info = json.load(f)
        fault = check(info, args.feed, args.signature, args.setup)
        if fault:
            print(f"update_feed.py: {fault}", file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
