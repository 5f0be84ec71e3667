#!/usr/bin/env python3
"""Shows that the test programs never touch the user's real local application
data folder, with nothing in their environment telling them where a private
one is.

The real folder is a sandbox's: under Wine a private prefix made by the test
command (its marker removed, so that nothing in the prefix reveals it is a
throw-away one), natively a home folder made here. Before the programs run,
the folder holds a marker file and a heartbeat file of an unrelated app.
Afterwards both must be byte for byte unchanged and untouched, and no file or
folder may have appeared or gone anywhere below the folder, in particular in
firebase-heartbeat. Every program must pass, and the tests of the platform's
own folder lookup must report that they skipped.

Usage: app_data_untouched_test.py [--wine-prefix DIR --wine-run SCRIPT]
                                  --work DIR PROGRAM...
"""
import argparse
import hashlib
import os
import pwd
import shutil
import subprocess
import sys
import unittest

ARGS = None

MARKER_NAME = "orvella-untouched-marker.bin"
OTHER_APP_FILE = "heartbeats-com.example.unrelated"
# Bytes that no test writes: every byte value once, then a text.
MARKER_BYTES = bytes(range(256)) + b"left here by the untouched-folder test\n"
# A heartbeat file as another app would leave it: agent "a/1" logged on
# 2024-01-02, in the runtime's FlatBuffers layout.
OTHER_APP_BYTES = bytes.fromhex(
    "04000000" "ecffffff" "44000000" "04000000" "01000000" "0c000000"
    "08000c0004000800" "08000000" "20000000" "04000000" "01000000"
    "04000000" "0a000000") + b"2024-01-02\0\0\3\0\0\0a/1\0\x0a\0\0\0" + \
    b"2024-01-02\0\0"
SKIP_LINE = ("uses the real local application data folder and runs only "
             "inside a private Wine prefix made by the test command")


def snapshot(folder):
    """{relative path: (kind, bytes digest, mtime_ns)} of everything below
    |folder|."""
    found = {}
    for parent, dirs, files in os.walk(folder):
        for name in dirs:
            path = os.path.join(parent, name)
            found[os.path.relpath(path, folder)] = ("dir", None, None)
        for name in files:
            path = os.path.join(parent, name)
            with open(path, "rb") as f:
                digest = hashlib.sha256(f.read()).hexdigest()
            found[os.path.relpath(path, folder)] = (
                "file", digest, os.stat(path).st_mtime_ns)
    return found


class RealFolderUntouchedTest(unittest.TestCase):
    def setUp(self):
        if ARGS.wine_prefix:
            self.folder, self.env = self.wine_sandbox()
        else:
            self.folder, self.env = self.native_sandbox()
        heartbeats = os.path.join(self.folder, "firebase-heartbeat")
        os.makedirs(heartbeats, exist_ok=True)
        self.marker = os.path.join(self.folder, MARKER_NAME)
        self.other_app = os.path.join(heartbeats, OTHER_APP_FILE)
        for path, data in ((self.marker, MARKER_BYTES),
                           (self.other_app, OTHER_APP_BYTES)):
            with open(path, "wb") as f:
                f.write(data)

    def wine_sandbox(self):
        prefix = ARGS.wine_prefix
        marker = os.path.join(prefix, "drive_c", ".orvella-private-prefix")
        self.assertTrue(os.path.isfile(marker),
                        f"{prefix} was not made by scripts/wine-prefix.sh")
        os.remove(marker)
        user = pwd.getpwuid(os.getuid()).pw_name
        folder = os.path.join(prefix, "drive_c", "users", user, "AppData",
                              "Local")
        env = dict(os.environ)
        for name in list(env):
            if name.startswith("ORVELLA_") or name == "XDG_DATA_HOME":
                del env[name]
        env["ORVELLA_WINEPREFIX"] = prefix
        return folder, env

    def native_sandbox(self):
        home = os.path.join(ARGS.work, "home")
        shutil.rmtree(home, ignore_errors=True)
        folder = os.path.join(home, ".local", "share")
        os.makedirs(folder)
        env = {name: value for name, value in os.environ.items()
               if not name.startswith("ORVELLA_") and name != "XDG_DATA_HOME"}
        env["HOME"] = home
        return folder, env

    def run_program(self, program):
        command = [program]
        if ARGS.wine_prefix:
            command = [ARGS.wine_run, program]
        return subprocess.run(command, env=self.env, cwd=ARGS.work,
                              capture_output=True, timeout=900)

    def test_programs_leave_the_real_folder_untouched(self):
        heartbeats = os.path.join(self.folder, "firebase-heartbeat")
        heartbeat_files = sorted(os.listdir(heartbeats))
        before = snapshot(self.folder)
        failures = []
        skipped_lookup_tests = False
        for program in ARGS.programs:
            result = self.run_program(program)
            output = (result.stdout + result.stderr).decode("utf-8", "replace")
            if result.returncode != 0:
                failures.append(f"{program} exited with {result.returncode}:"
                                f"\n{output}")
            skipped_lookup_tests |= SKIP_LINE in output

        with open(self.marker, "rb") as f:
            self.assertEqual(f.read(), MARKER_BYTES)
        with open(self.other_app, "rb") as f:
            self.assertEqual(f.read(), OTHER_APP_BYTES)
        # The sandbox may hold the host's own files from earlier runs in the
        # prefix it was copied from; nothing may come or go.
        self.assertEqual(sorted(os.listdir(heartbeats)), heartbeat_files)
        self.assertEqual(snapshot(self.folder), before)
        self.assertEqual(failures, [])
        self.assertTrue(skipped_lookup_tests,
                        "no test reported skipping the real folder's lookup")


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine-prefix")
    parser.add_argument("--wine-run")
    parser.add_argument("--work", required=True)
    parser.add_argument("programs", nargs="+")
    ARGS, rest = parser.parse_known_args()
    ARGS.work = os.path.abspath(ARGS.work)
    os.makedirs(ARGS.work, exist_ok=True)
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
