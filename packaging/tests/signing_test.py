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
inherited), on the command line or in the environment of any process of
the run (read from /proc whenever osslsigncode or makensis starts), nor in
any package, whether it comes in ORVELLA_SIGN_PASSWORD, in
ORVELLA_SIGN_PASSWORD_FILE or on a descriptor (--password-fd); a wrong
password fails the sign step and shows its log. A run killed with SIGKILL
leaves nothing the next run into the same folders trips over.

A wrapper placed before osslsigncode on PATH records each call's arguments
and environment, then runs the real tool; one before makensis reads the
processes' environments too.

Usage: signing_test.py --build WINDOWS_BUILD_DIR --work WORK_DIR
"""
import json
import os
import re
import secrets
import shutil
import signal
import stat
import subprocess
import time
import unittest

import test_main
from timestamp_responder import Responder, TimestampAuthority

ARGS = None
ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
PACKAGE = "orvella-1.0.6+7-windows-x64"


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, timeout=600,
                          **kwargs)


def write_tool(folder, name, script):
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + script)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)


def environment_scan(token, hits, scans):
    """Shell lines that list in |hits| every process on the machine whose
    environment (/proc/PID/environ: what it started with, whatever it
    unset since) holds |token|, and count the scan in |scans|."""
    return (f"grep -l -a -F -e '{token}' /proc/[0-9]*/environ "
            f">> '{hits}' 2>/dev/null\necho scan >> '{scans}'\n")


def make_recording_wrappers(folder, record, scan):
    """An osslsigncode first on PATH that appends its arguments and
    environment (NUL-separated, one call a line) to |record|, and a
    makensis; both run the shell lines |scan| first, then the real tool."""
    write_tool(folder, "osslsigncode",
               scan + f"{{ printf '%s\\0' \"$@\"; env -0; echo; }} >> "
               f"'{record}'\nexec '{shutil.which('osslsigncode')}' \"$@\"\n")
    write_tool(folder, "makensis",
               scan + f"exec '{shutil.which('makensis')}' \"$@\"\n")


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
        cls.hits = os.path.join(work, "environments-with-the-password")
        cls.scans = os.path.join(work, "environment-scans")
        make_recording_wrappers(os.path.join(work, "bin"), cls.record,
                                environment_scan(cls.token, cls.hits,
                                                 cls.scans))
        cls.authority = TimestampAuthority(os.path.join(work, "tsa"))
        cls.responder = Responder(cls.authority)
        cls.refusing = Responder()
        cls.addClassCleanup(cls.responder.stop)
        cls.addClassCleanup(cls.refusing.stop)
        cls.dist = os.path.join(work, "dist")
        # A run killed with SIGKILL while it makes the setup program, then
        # the good run, in the same dist/ and temporary folder.
        cls.tmp = os.path.join(work, "tmp")
        os.makedirs(cls.tmp)
        cls.left_by_killed_run = cls.killed_run()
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
    def environment(cls, bin_folder, password=None, timestamp_url=None,
                    env=()):
        environment = {k: v for k, v in os.environ.items()
                       if not k.startswith("ORVELLA_SIGN_")}
        environment.update({
            "PATH": bin_folder + os.pathsep + environment["PATH"],
            "ORVELLA_SIGN_PKCS12": cls.pkcs12,
            "TMPDIR": cls.tmp,
        })
        if password is not None:
            environment["ORVELLA_SIGN_PASSWORD"] = password
        if timestamp_url:
            environment["ORVELLA_SIGN_TIMESTAMP_URL"] = timestamp_url
        environment.update(env)
        return environment

    @classmethod
    def package(cls, password, dist, timestamp_url=None, shell=(), env=(),
                arguments=(), **kwargs):
        """package.sh, the password in ORVELLA_SIGN_PASSWORD unless None."""
        return run([*shell, os.path.join(ROOT, "scripts", "package.sh"),
                    "--from-build", ARGS.build, "--dist", dist, *arguments],
                   env=cls.environment(os.path.join(cls.work, "bin"),
                                       password, timestamp_url, env),
                   **kwargs)

    @classmethod
    def killed_run(cls):
        """Runs package.sh into dist/ until it starts makensis (a makensis
        first on PATH that waits), kills its whole process group with
        SIGKILL and returns what it left in dist/ and the temporary
        folder."""
        blocked = os.path.join(cls.work, "blocked")
        write_tool(os.path.join(cls.work, "blocking-bin"), "makensis",
                   f"touch '{blocked}'\nexec sleep 600\n")
        with subprocess.Popen(
                [os.path.join(ROOT, "scripts", "package.sh"), "--from-build",
                 ARGS.build, "--dist", cls.dist],
                env=cls.environment(os.path.join(cls.work, "blocking-bin"),
                                    cls.password),
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                start_new_session=True) as killed:
            try:
                for _ in range(6000):
                    if os.path.exists(blocked) or killed.poll() is not None:
                        break
                    time.sleep(0.05)
            finally:
                os.killpg(killed.pid, signal.SIGKILL)
                killed.wait()
        return os.listdir(cls.dist), os.listdir(cls.tmp)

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
        self.assertEqual(lines[3], f"package: sign: {len(self.own_binaries)} "
                         f"binaries ({' '.join(self.own_binaries)}) signed "
                         f"with {self.pkcs12}, timestamped by "
                         f"{self.responder.url}")
        self.assertTrue(lines[6].endswith(" MiB, signed)"), lines[6])
        self.assertTrue(lines[7].endswith(" MiB, signed)"), lines[7])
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
        # Given in ORVELLA_SIGN_PASSWORD, it is in no process's environment
        # (read from /proc while osslsigncode and makensis start: the
        # script, its python steps, the tools). Before: package.sh's own
        # /proc/PID/environ kept it for the whole run.
        with open(self.scans) as f:
            self.assertEqual(len(f.read().split()),
                             len(self.own_binaries) + 3 + 2)
        hits = ""
        if os.path.exists(self.hits):
            with open(self.hits) as f:
                hits = f.read()
        self.assertEqual(hits, "")
        for folder, _, files in os.walk(self.work):
            for name in files:
                # (The certificate, and the password file a test gives.)
                if name.endswith((".pem", ".p12", ".password")):
                    continue
                with open(os.path.join(folder, name), "rb") as f:
                    self.assertNotIn(secret, f.read(),
                                     os.path.join(folder, name))

    def test_killed_run_leaves_nothing_the_next_run_trips_over(self):
        # Before: the killed run's dist/.package.XXXXXX and its work folder
        # in TMPDIR stayed for good.
        in_dist, in_tmp = self.left_by_killed_run
        self.assertEqual([n for n in in_dist if n.startswith(".package.")],
                         [n for n in in_dist if not n.startswith(PACKAGE)])
        self.assertEqual(len(in_dist), 1, in_dist)
        self.assertEqual(len([n for n in in_tmp
                              if n.startswith("orvella-package.")]), 1,
                         in_tmp)
        self.assertEqual(self.signed.returncode, 0, self.signed.stderr)
        self.assertEqual(sorted(os.listdir(self.dist)), sorted(
            PACKAGE + s for s in (".zip", ".msi", "-setup.exe",
                                  "-symbols.zip")))
        self.assertEqual([n for n in os.listdir(self.tmp)
                          if n.startswith("orvella-package.")], [])

    def test_wrong_password_fails_the_sign_step_with_its_log(self):
        # Given on a descriptor (--password-fd).
        wrong = self.password + "x"
        read, write = os.pipe()
        os.write(write, wrong.encode())
        os.close(write)
        try:
            failed = self.package(None, os.path.join(self.work, "dist-wrong"),
                                  arguments=["--password-fd", str(read)],
                                  pass_fds=(read,))
        finally:
            os.close(read)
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
        # xtrace inherited from a traced parent shell (SHELLOPTS exported);
        # the password in a file, with a line end.
        password_file = os.path.join(self.work, "signer.password")
        with open(password_file, "w") as f:
            f.write(self.password + "\n")
        unstamped = self.package(None,
                                 os.path.join(self.work, "dist-unstamped"),
                                 env={"SHELLOPTS": "xtrace",
                                      "ORVELLA_SIGN_PASSWORD_FILE":
                                      password_file})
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
