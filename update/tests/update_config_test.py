#!/usr/bin/env python3
"""The build's update settings: the public key file turned into the key
blob the host embeds (update/config/update_public_key.py), checked against
openssl's own reading of the key, and the configuration stopped, with a
message naming the setting, for a key that is not a P-256 public key, an
address that is not https (or loopback http) and only one of the two
settings.

Usage: update_config_test.py --build WINDOWS_BUILD_DIR --work WORK_DIR
"""
import base64
import os
import re
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path[:0] = [os.path.join(ROOT, "packaging", "tests"),
                os.path.join(ROOT, "update", "config")]
import test_main  # noqa: E402
from reused_objects import cache_value  # noqa: E402

ARGS = None
CONVERTER = os.path.join(ROOT, "update", "config", "update_public_key.py")
URL = "https://updates.example.com/orvella/update.json"


def openssl(*args):
    return subprocess.run(["openssl", *args], capture_output=True, text=True,
                          check=True, timeout=60).stdout


def convert(path):
    return subprocess.run([sys.executable, CONVERTER, path],
                          capture_output=True, text=True, timeout=60)


class UpdateConfigTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = ARGS.work
        shutil.rmtree(cls.work, ignore_errors=True)
        os.makedirs(cls.work)

    def key(self, name, *generate):
        """A private key made by openssl genpkey |generate|, and the path of
        its public key in PEM."""
        private = os.path.join(self.work, name + ".pem")
        public = os.path.join(self.work, name + ".pub")
        openssl("genpkey", *generate, "-out", private)
        openssl("pkey", "-in", private, "-pubout", "-out", public)
        return private, public

    def write(self, name, text):
        path = os.path.join(self.work, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def test_blob_is_the_key_openssl_reads(self):
        _, public = self.key("p256", "-algorithm", "EC", "-pkeyopt",
                             "ec_paramgen_curve:P-256")
        done = convert(public)
        self.assertEqual(done.returncode, 0, done.stderr)
        blob = bytes(int(b, 16) for b in done.stdout.strip().split(", "))
        # openssl prints the point as "pub:" and hex bytes: 04, x, y.
        text = openssl("pkey", "-pubin", "-in", public, "-text", "-noout")
        point = bytes.fromhex("".join(re.findall(
            r"[0-9a-f]{2}", text.split("pub:")[1].split("ASN1 OID")[0])))
        self.assertEqual(point[0], 4)
        self.assertEqual(blob, b"ECS1" + (32).to_bytes(4, "little")
                         + point[1:])

    def test_what_is_not_a_p256_public_key_is_refused(self):
        private, public = self.key("p256-other", "-algorithm", "EC",
                                   "-pkeyopt", "ec_paramgen_curve:P-256")
        _, p384 = self.key("p384", "-algorithm", "EC", "-pkeyopt",
                           "ec_paramgen_curve:P-384")
        _, rsa = self.key("rsa", "-algorithm", "RSA", "-pkeyopt",
                          "rsa_keygen_bits:2048")
        with open(public) as f:
            lines = f.read().splitlines()
        body = "".join(lines[1:-1])
        # The point's last byte changed: no longer on the curve.
        der = bytearray(base64.b64decode(body))
        der[-1] ^= 0x01
        off_curve = self.write("off-curve.pub", "\n".join(
            [lines[0], base64.b64encode(bytes(der)).decode(), lines[-1]]))
        cases = [
            ("the private key", private, "not a PEM public key"),
            ("a P-384 key", p384, "not an ECDSA public key on the curve P-256"),
            ("an RSA key", rsa, "not an ECDSA public key on the curve P-256"),
            ("a point off the curve", off_curve, "not on the curve P-256"),
            ("bad base64", self.write("bad.pub", "-----BEGIN PUBLIC KEY-----"
                                      "\n!!!\n-----END PUBLIC KEY-----\n"),
             "its base64 does not decode"),
            ("an empty file", self.write("empty.pub", ""),
             "not a PEM public key"),
            ("a missing file", os.path.join(self.work, "missing.pub"),
             "cannot be read"),
        ]
        for name, path, reason in cases:
            with self.subTest(key=name):
                done = convert(path)
                self.assertEqual(done.returncode, 1)
                self.assertIn(reason, done.stderr)

    def test_configuration_stops_naming_the_setting(self):
        _, public = self.key("configured", "-algorithm", "EC", "-pkeyopt",
                             "ec_paramgen_curve:P-256")
        deps = (cache_value(ARGS.build, "ORVELLA_DEPS_PREFIX") or
                os.path.join(ROOT, ".deps", "mingw"))
        cases = [
            ("a key that is not one", [f"-DORVELLA_UPDATE_URL={URL}",
                                      "-DORVELLA_UPDATE_PUBLIC_KEY="
                                      + os.path.join(self.work, "rsa.pub")],
             r"ORVELLA_UPDATE_PUBLIC_KEY \(\S*rsa\.pub\) is not the update "
             r"feed's public key: not an ECDSA public key"),
            ("plain http elsewhere",
             ["-DORVELLA_UPDATE_URL=http://updates.example.com/update.json",
              f"-DORVELLA_UPDATE_PUBLIC_KEY={public}"],
             r"ORVELLA_UPDATE_URL \(http://updates\.example\.com/update\."
             r"json\) is not an https:// address"),
            ("another file name",
             ["-DORVELLA_UPDATE_URL=https://example.com/feed.json",
              f"-DORVELLA_UPDATE_PUBLIC_KEY={public}"],
             r"is not an https:// address of the feed, \.\.\./update\.json"),
            ("the address alone", [f"-DORVELLA_UPDATE_URL={URL}"],
             r"ORVELLA_UPDATE_URL and ORVELLA_UPDATE_PUBLIC_KEY go together"),
        ]
        if not os.path.exists(os.path.join(self.work, "rsa.pub")):
            self.key("rsa", "-algorithm", "RSA", "-pkeyopt",
                     "rsa_keygen_bits:2048")
        for name, options, message in cases:
            with self.subTest(case=name):
                build = os.path.join(self.work, "build-" + name.replace(" ",
                                                                         "-"))
                done = subprocess.run(
                    ["cmake", "--preset", "windows", "-S", ROOT, "-B", build,
                     f"-DORVELLA_DEPS_PREFIX={deps}",
                     "-DORVELLA_BUILD_TESTS=OFF", *options],
                    capture_output=True, text=True, timeout=300, cwd=ROOT)
                self.assertNotEqual(done.returncode, 0)
                # CMake wraps its messages: read them as one line.
                self.assertRegex(" ".join(done.stderr.split()), message)


def main():
    global ARGS
    ARGS = test_main.options("--build", "--work")
    test_main.run()


if __name__ == "__main__":
    main()
