#!/usr/bin/env python3
"""scripts/verify-release.sh on a release signed with a throwaway
certificate: the build it came from, packaged again with the release's
signatures attached, reproduces it; a release with one byte of one binary
changed is not reproduced, and the file and the field that differ are
named.

Usage: verify_release_test.py --build WINDOWS_BUILD_DIR --work WORK_DIR
"""
import os
import shutil
import struct
import subprocess
import unittest
import zipfile

import test_main

ARGS = None
ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
VERIFY = os.path.join(ROOT, "scripts", "verify-release.sh")
SUFFIXES = (".zip", ".msi", "-setup.exe", "-symbols.zip")


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True,
                          timeout=600, **kwargs)


def text_section_offset(data):
    """The file offset of a PE file's .text section."""
    (header,) = struct.unpack_from("<I", data, 0x3C)
    count, optional_size = struct.unpack_from("<2xH12xH", data, header + 4)
    table = header + 24 + optional_size
    for i in range(count):
        name, raw = struct.unpack_from("<8s12xI", data, table + 40 * i)
        if name.rstrip(b"\0") == b".text":
            return raw
    raise AssertionError("no .text section")


class VerifyReleaseTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = ARGS.work
        shutil.rmtree(cls.work, ignore_errors=True)
        os.makedirs(cls.work)
        key, cert = (os.path.join(cls.work, n) for n in ("key.pem",
                                                          "cert.pem"))
        cls.pkcs12 = os.path.join(cls.work, "throwaway.p12")
        run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
             "-keyout", key, "-out", cert, "-days", "2",
             "-subj", "/CN=orvella throwaway release"], check=True)
        run(["openssl", "pkcs12", "-export", "-inkey", key, "-in", cert,
             "-out", cls.pkcs12, "-passout", "pass:throwaway"], check=True)
        cls.release = os.path.join(cls.work, "release")
        env = {**os.environ, "ORVELLA_SIGN_PKCS12": cls.pkcs12,
               "ORVELLA_SIGN_PASSWORD": "throwaway"}
        env.pop("ORVELLA_SIGN_TIMESTAMP_URL", None)
        cls.packaged = run([os.path.join(ROOT, "scripts", "package.sh"),
                            "--from-build", ARGS.build, "--dist",
                            cls.release], env=env)

    def setUp(self):
        self.assertEqual(self.packaged.returncode, 0,
                         self.packaged.stdout + self.packaged.stderr)
        (self.base,) = [n[:-len(".zip")] for n in os.listdir(self.release)
                        if n.endswith("-windows-x64.zip")]

    def verify(self, release):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("ORVELLA_SIGN_")}
        return run([VERIFY, "--from-build", ARGS.build, "--work",
                    os.path.join(self.work, "verify"), release], env=env)

    def test_signed_release_is_reproduced(self):
        verified = self.verify(self.release)
        self.assertEqual(verified.returncode, 0,
                         verified.stdout + verified.stderr)
        self.assertEqual(verified.stdout.splitlines(),
                         [f"same {self.base}{s}" for s in SUFFIXES] +
                         ["reproduced"])

    def test_one_changed_byte_is_named_with_its_file_and_field(self):
        changed = os.path.join(self.work, "changed")
        shutil.rmtree(changed, ignore_errors=True)
        shutil.copytree(self.release, changed)
        name = "orvella/flutter_windows.dll"
        archive = os.path.join(changed, self.base + ".zip")
        with zipfile.ZipFile(os.path.join(self.release,
                                          self.base + ".zip")) as read:
            with zipfile.ZipFile(archive, "w") as write:
                for entry in read.infolist():
                    data = bytearray(read.read(entry))
                    if entry.filename == name:
                        data[text_section_offset(data) + 100] ^= 0x01
                    write.writestr(entry, bytes(data))
        verified = self.verify(changed)
        self.assertEqual(verified.returncode, 1,
                         verified.stdout + verified.stderr)
        lines = verified.stdout.splitlines()
        self.assertIn(f"differs {self.base}.zip: ZIP entry {name}: "
                      "section .text", lines)
        # The other packages are the release's own, still reproduced.
        self.assertIn(f"same {self.base}.msi", lines)
        self.assertEqual(lines[-1], "not reproduced")


def main():
    global ARGS
    ARGS = test_main.options("--build", "--work")
    test_main.run()


if __name__ == "__main__":
    main()
