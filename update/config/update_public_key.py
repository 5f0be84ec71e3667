#!/usr/bin/env python3
"""The update feed's public key as the host embeds it, for the build.

  update_public_key.py KEY.pub
      prints the BCRYPT_ECCPUBLIC_BLOB of the PEM public key KEY.pub (an
      ECDSA key on the curve P-256, as scripts/update-key.sh writes it) as
      C byte values, "0x45, 0x43, ...": the magic "ECS1", the size 32, then
      x and y. A file that is not such a key ends with a message on
      standard error and exit status 1.
"""
import base64
import sys

# SubjectPublicKeyInfo of an uncompressed P-256 point: SEQUENCE {
# SEQUENCE { id-ecPublicKey, prime256v1 }, BIT STRING 04 || x || y }.
SPKI_PREFIX = bytes.fromhex("3059301306072a8648ce3d020106082a8648ce3d030107"
                            "034200")
# The curve: y^2 = x^3 - 3x + b over the prime p.
P = 2**256 - 2**224 + 2**192 + 2**96 - 1
B = 0x5AC635D8AA3A93E7B3EBBD55769886BC651D06B0CC53B0F63BCE3C3E27D2604B
# BCRYPT_ECDSA_PUBLIC_P256_MAGIC, little-endian, and the field size.
BLOB_HEADER = b"ECS1" + (32).to_bytes(4, "little")


def public_key_blob(pem_text):
    """The 72-byte blob of |pem_text|; raises ValueError naming the fault."""
    lines = [line.strip() for line in pem_text.splitlines() if line.strip()]
    begin, end = "-----BEGIN PUBLIC KEY-----", "-----END PUBLIC KEY-----"
    if begin not in lines or end not in lines:
        raise ValueError("not a PEM public key (no BEGIN PUBLIC KEY block)")
    body = "".join(lines[lines.index(begin) + 1:lines.index(end)])
    try:
        der = base64.b64decode(body, validate=True)
    except ValueError:
        raise ValueError("its base64 does not decode")
    if len(der) != len(SPKI_PREFIX) + 65 or not der.startswith(SPKI_PREFIX):
        raise ValueError("not an ECDSA public key on the curve P-256 "
                         "(prime256v1), uncompressed")
    point = der[len(SPKI_PREFIX):]
    if point[0] != 4:
        raise ValueError("the point is not uncompressed")
    x = int.from_bytes(point[1:33], "big")
    y = int.from_bytes(point[33:], "big")
    if x >= P or y >= P or (y * y - (x * x * x - 3 * x + B)) % P != 0:
        raise ValueError("the point is not on the curve P-256")
    return BLOB_HEADER + point[1:]


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    try:
        with open(sys.argv[1], encoding="ascii") as f:
            blob = public_key_blob(f.read())
    except (OSError, UnicodeDecodeError) as e:
        print(f"cannot be read: {e}", file=sys.stderr)
        return 1
    except ValueError as e:
        print(str(e), file=sys.stderr)
        return 1
    print(", ".join(f"0x{b:02x}" for b in blob))
    return 0


if __name__ == "__main__":
    sys.exit(main())
