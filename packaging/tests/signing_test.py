#!/usr/bin/env python3
"""Signing by scripts/package.sh: with a throwaway self-signed certificate
made here by openssl, the executable, every DLL the build made and the MSI
(and the copies inside the ZIP and the MSI), the setup program and the
uninstaller it embeds carry Authenticode signatures
that `osslsigncode verify` accepts as made with that certificate, each with
an RFC 3161 timestamp from a time-stamping server on 127.0.0.1 that this
test runs (timestamp_responder.py); a server that refuses fails the sign
step, naming it; without a server the summary says so. The password never
appears in the script's output (also traced with bash -x, or with xtrace
inherited), on the command line or in the environment of a program it
starts, nor in any package; a wrong password fails the sign step and shows
its log.

A wrapper placed before osslsigncode on PATH records each call's arguments
and environment, then runs the real tool.

Usage: signing_test.py --build WINDOWS_BUILD_DIR --work WORK_DIR
"""
import json
import os
import re
import secrets
import shutil
import stat
import subprocess
import unittest

import test_main
from timestamp_responder import Responder, TimestampAuthority

ARGS = None
ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
PACKAGE = "orvella-1.0.6+7-windows-x64"


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, timeout=600,
                          **kwargs)


def make_recording_wrapper(folder, real_tool, record):
    """An osslsigncode first on PATH that appends its arguments and
    environment (NUL-separated, one call a line) to |record|."""
    os.makedirs(folder)
    wrapper = os.path.join(folder, "osslsigncode")
    with open(wrapper, "w") as f:
        f.write("#!/bin/sh\n"
                f"{{ printf '%s\\0' \"$@\"; env -0; echo; }} >> '{record}'\n"
                f"exec '{real_tool}' \"$@\"\n")
    os.chmod(wrapper, os.stat(wrapper).st_mode | stat.S_IXUSR)


class SigningTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        work = ARGS.work
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        cls.work = work
        # A password a shell would mangle if it were ever passed unquoted.
        # Its random part is what the output checks look for: a trace
        # (bash -x) shows the password requoted, not as it is.
        cls.token = secrets.token_hex(8)
        cls.password = f"pw {cls.token} $'\"*"
        cls.subject = f"orvella test signer {secrets.token_hex(6)}"
        key = os.path.join(work, "key.pem")
        cls.certificate = os.path.join(work, "certificate.pem")
        cls.pkcs12 = os.path.join(work, "signer.p12")
        subprocess.run(
            ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
             "-keyout", key, "-out", cls.certificate, "-days", "2",
             "-subj", f"/CN={cls.subject}"], check=True, capture_output=True,
            timeout=120)
        subprocess.run(
            ["openssl", "pkcs12", "-export", "-inkey", key, "-in",
             cls.certificate, "-out", cls.pkcs12, "-passout", "stdin"],
            input=cls.password.encode(), check=True, capture_output=True,
            timeout=120)
        serial = run(["openssl", "x509", "-in", cls.certificate, "-noout",
                      "-serial"]).stdout
        cls.serial = serial.strip().split("=", 1)[1].upper()

        cls.record = os.path.join(work, "osslsigncode-calls")
        make_recording_wrapper(os.path.join(work, "bin"),
                               shutil.which("osslsigncode"), cls.record)
        cls.authority = TimestampAuthority(os.path.join(work, "tsa"))
        cls.responder = Responder(cls.authority)
        cls.refusing = Responder()
        cls.addClassCleanup(cls.responder.stop)
        cls.addClassCleanup(cls.refusing.stop)
        cls.dist = os.path.join(work, "dist")
        # Traced: bash -x shows every command and assignment on stderr.
        cls.signed = cls.package(cls.password, cls.dist,
                                 timestamp_url=cls.responder.url,
                                 shell=["bash", "-x"])
        with open(cls.record, "rb") as f:
            cls.calls = f.read().split(b"\n")[:-1]
        with open(os.path.join(ARGS.build, "package-info.json")) as f:
            cls.own_binaries = json.load(f)["own_binaries"]

        # The binaries inside both packages.
        cls.msi = os.path.join(cls.dist, PACKAGE + ".msi")
        cls.unzipped = os.path.join(work, "unzipped")
        cls.extracted = os.path.join(work, "msi-files")
        if cls.signed.returncode == 0:
            subprocess.run(["unzip", "-q", os.path.join(
                cls.dist, PACKAGE + ".zip"), "-d", cls.unzipped], check=True,
                timeout=120)
            os.makedirs(cls.extracted)
            subprocess.run(["msiextract", "-C", cls.extracted, cls.msi],
                           check=True, capture_output=True, timeout=120)

    @classmethod
    def package(cls, password, dist, timestamp_url=None, shell=(), env=()):
        environment = {k: v for k, v in os.environ.items()
                       if k != "ORVELLA_SIGN_TIMESTAMP_URL"}
        environment.update({
            "PATH": os.path.join(cls.work, "bin") + os.pathsep +
            environment["PATH"],
            "ORVELLA_SIGN_PKCS12": cls.pkcs12,
            "ORVELLA_SIGN_PASSWORD": password,
        })
        if timestamp_url:
            environment["ORVELLA_SIGN_TIMESTAMP_URL"] = timestamp_url
        environment.update(env)
        return run([*shell, os.path.join(ROOT, "scripts", "package.sh"),
                    "--from-build", ARGS.build, "--dist", dist],
                   env=environment)

    def check_signed_by_test_certificate(self, path):
        verified = run(["osslsigncode", "verify", "-CAfile", self.certificate,
                        "-TSA-CAfile", self.authority.ca_certificate,
                        "-in", path])
        self.assertEqual(verified.returncode, 0,
                         f"{path}:\n{verified.stdout}{verified.stderr}")
        self.assertIn("Signature verification: ok", verified.stdout)
        self.assertIn(f"Subject: /CN={self.subject}", verified.stdout)
        serials = re.findall(r"Serial : ([0-9A-F]+)", verified.stdout)
        self.assertIn(self.serial, serials, verified.stdout)
        # The timestamp: made by the test's authority, and verified.
        self.assertIn("Timestamp Server Signature verification: ok",
                      verified.stdout)
        self.assertRegex(verified.stdout, r"Timestamp time: \w+")
        self.assertIn("Subject: /CN=orvella test time-stamping authority",
                      verified.stdout)

    def test_package_files_are_signed_with_the_certificate(self):
        self.assertEqual(self.signed.returncode, 0,
                         self.signed.stdout + self.signed.stderr)
        lines = self.signed.stdout.splitlines()
        self.assertEqual(lines[2], f"package: sign: {len(self.own_binaries)} "
                         f"binaries ({' '.join(self.own_binaries)}) signed "
                         f"with {self.pkcs12}, timestamped by "
                         f"{self.responder.url}")
        self.assertTrue(lines[5].endswith(" MiB, signed)"), lines[5])
        self.assertTrue(lines[6].endswith(" MiB, signed)"), lines[6])
        # One time-stamp query per signature: each binary, the MSI, the
        # setup program and its uninstaller (checked once installed, by
        # packaging_setup_test).
        self.assertEqual(self.responder.queries, len(self.own_binaries) + 3)

        self.check_signed_by_test_certificate(self.msi)
        self.check_signed_by_test_certificate(
            os.path.join(self.dist, PACKAGE + "-setup.exe"))
        for folder in (os.path.join(self.unzipped, "orvella"),
                       os.path.join(self.extracted, "orvella")):
            shipped = sorted(name for name in os.listdir(folder)
                             if name.endswith((".exe", ".dll")))
            self.assertEqual(shipped, sorted(self.own_binaries))
            for name in shipped:
                with self.subTest(binary=os.path.join(folder, name)):
                    self.check_signed_by_test_certificate(
                        os.path.join(folder, name))

    def test_password_stays_out_of_output_commands_and_packages(self):
        secret = self.password.encode()
        self.assertEqual(self.signed.returncode, 0, self.signed.stderr)
        # The run was traced: the trace is there, the password is not.
        self.assertIn("+ sign ", self.signed.stderr)
        self.assertNotIn(self.token, self.signed.stdout + self.signed.stderr)
        # Each binary, the MSI, the setup program and its uninstaller, each
        # with -readpass (through a pipe).
        self.assertEqual(len(self.calls), len(self.own_binaries) + 3)
        for call in self.calls:
            self.assertIn(b"\0-readpass\0/dev/fd/", call)
            self.assertNotIn(secret, call)
        for folder, _, files in os.walk(self.work):
            for name in files:
                if name.endswith((".pem", ".p12")):
                    continue
                with open(os.path.join(folder, name), "rb") as f:
                    self.assertNotIn(secret, f.read(),
                                     os.path.join(folder, name))

    def test_wrong_password_fails_the_sign_step_with_its_log(self):
        wrong = self.password + "x"
        failed = self.package(wrong, os.path.join(self.work, "dist-wrong"))
        self.assertNotEqual(failed.returncode, 0)
        self.assertIn("package: sign failed on orvella.exe; its log:\n",
                      failed.stderr)
        self.assertNotIn(self.token, failed.stdout + failed.stderr)
        self.assertFalse(os.path.exists(os.path.join(
            self.work, "dist-wrong", PACKAGE + ".msi")))

    def test_refusing_timestamp_server_fails_the_sign_step_naming_it(self):
        dist = os.path.join(self.work, "dist-refused")
        failed = self.package(self.password, dist,
                              timestamp_url=self.refusing.url)
        self.assertNotEqual(failed.returncode, 0)
        self.assertIn("package: sign failed on orvella.exe (timestamp server "
                      f"{self.refusing.url}); its log:\n", failed.stderr)
        self.assertGreater(self.refusing.queries, 0)
        self.assertNotIn(self.token, failed.stdout + failed.stderr)
        self.assertFalse(os.path.exists(os.path.join(dist, PACKAGE + ".zip")))

    def test_without_server_summary_says_no_timestamp_under_inherited_xtrace(
            self):
        # xtrace inherited from a traced parent shell (SHELLOPTS exported).
        unstamped = self.package(self.password,
                                 os.path.join(self.work, "dist-unstamped"),
                                 env={"SHELLOPTS": "xtrace"})
        self.assertEqual(unstamped.returncode, 0, unstamped.stderr)
        self.assertIn("+ sign ", unstamped.stderr)
        self.assertNotIn(self.token, unstamped.stdout + unstamped.stderr)
        self.assertIn(f"signed with {self.pkcs12}, no timestamp (set "
                      "ORVELLA_SIGN_TIMESTAMP_URL to add one)\n",
                      unstamped.stdout)
        verified = run(["osslsigncode", "verify", "-CAfile", self.certificate,
                        "-in", os.path.join(self.work, "dist-unstamped",
                                            PACKAGE + ".msi")])
        self.assertIn("Timestamp is not available", verified.stdout)


def main():
    global ARGS
    ARGS = test_main.options("--build", "--work")
    test_main.run()


if __name__ == "__main__":
    main()
