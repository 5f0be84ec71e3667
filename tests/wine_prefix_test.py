#!/usr/bin/env python3
"""scripts/wine-prefix.sh as the tests use it: private prefixes made while
test programs create, remove and make immutable files in the shared prefix
(they come from the template, in which nothing runs), and files a killed
test left immutable, which neither `remove` nor the next run's `serve`
trips over. Before, `make` copied the live shared prefix and failed on the
test programs' files ("cannot stat", "cannot create hard link").

Usage: wine_prefix_test.py --work DIR
"""
import argparse
import glob
import os
import shutil
import subprocess
import sys
import threading
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TOOL = os.path.join(ROOT, "scripts", "wine-prefix.sh")
SHARED = os.path.join(ROOT, ".deps", "wineprefix")
MARKER = os.path.join("drive_c", ".orvella-private-prefix")
ARGS = None


def prefix_tool(*args):
    return subprocess.run([TOOL, *args], capture_output=True, text=True,
                          timeout=600)


def set_immutable(path, on):
    """chattr +i / -i; False where the file system has no such flag."""
    return subprocess.run(["chattr", "+i" if on else "-i", path],
                          capture_output=True).returncode == 0


def temp_folders(prefix):
    return glob.glob(os.path.join(prefix, "drive_c", "users", "*", "Temp"))


class Churn:
    """What test programs do in a prefix's temporary folder, over and over
    until stopped: a private data folder of their own, files made, made
    immutable, made writable again and removed."""

    def __init__(self, prefix):
        self.folder = os.path.join(temp_folders(prefix)[0],
                                   "orvella-app-data-churn-%d" % os.getpid())
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run)

    def run(self):
        while not self.stop.is_set():
            os.makedirs(self.folder, exist_ok=True)
            for n in range(20):
                path = os.path.join(self.folder, "heartbeats-%d" % n)
                with open(path, "w") as f:
                    f.write("x")
                if n % 5 == 0 and set_immutable(path, True):
                    set_immutable(path, False)
            shutil.rmtree(self.folder, ignore_errors=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join()
        shutil.rmtree(self.folder, ignore_errors=True)


class WinePrefixTest(unittest.TestCase):
    def dest(self, name):
        path = os.path.join(ARGS.work, name)
        self.addCleanup(prefix_tool, "remove", path)
        return path

    def test_make_while_test_programs_write_in_the_shared_prefix(self):
        self.assertEqual(prefix_tool("ready", SHARED).returncode, 0)
        with Churn(SHARED):
            for n in range(4):
                dest = self.dest("private-%d" % n)
                done = prefix_tool("make", dest)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertTrue(os.path.isfile(os.path.join(dest, MARKER)))
                for temp in temp_folders(dest):
                    self.assertEqual(os.listdir(temp), [], temp)
                self.assertEqual(prefix_tool("remove", dest).returncode, 0)
                self.assertFalse(os.path.exists(dest))

    def test_remove_takes_a_file_a_killed_test_left_immutable(self):
        dest = self.dest("killed")
        self.assertEqual(prefix_tool("make", dest).returncode, 0)
        locked = os.path.join(temp_folders(dest)[0], "locked")
        open(locked, "w").close()
        if not set_immutable(locked, True):
            self.skipTest("no immutable files on this file system")
        done = prefix_tool("remove", dest)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertFalse(os.path.exists(dest))

    def test_serve_removes_what_killed_test_programs_left(self):
        dest = self.dest("served")
        self.assertEqual(prefix_tool("make", dest).returncode, 0)
        temp = temp_folders(dest)[0]
        left = os.path.join(temp, "orvella-app-data-1-2")
        os.makedirs(left)
        locked = os.path.join(left, "heartbeats-app")
        open(locked, "w").close()
        set_immutable(locked, True)
        other = os.path.join(temp, "someone-elses.txt")
        open(other, "w").close()
        self.addCleanup(prefix_tool, "stop", dest)
        done = prefix_tool("serve", dest)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(os.listdir(temp), ["someone-elses.txt"])


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--work", required=True)
    ARGS, rest = parser.parse_known_args()
    ARGS.work = os.path.abspath(ARGS.work)
    os.makedirs(ARGS.work, exist_ok=True)
    result = unittest.main(argv=[sys.argv[0], "-v", *rest], exit=False)
    sys.exit(0 if result.result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
