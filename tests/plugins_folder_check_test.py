#!/usr/bin/env python3
"""The plugins folder check of cmake/OrvellaPlugins.cmake names every
module the folder lacks in one configure run (before, one per run: an empty
folder took nine runs to learn what it needed). Runs the check in CMake's
script mode, which stops at the check before any target is made, so it
takes a second.

Usage: plugins_folder_check_test.py --cmake CMAKE --work DIR
"""
import argparse
import os
import re
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def table_modules():
    """(module, entry point) of each row that has a module of its own."""
    with open(os.path.join(ROOT, "plugin_api", "plugin_table.cmake")) as f:
        rows = re.findall(r'"([^"|]+)\|([^"|]+)\|([^"|]+)"', f.read())
    return [(module, entry) for _, entry, module in rows
            if not module.startswith("(")]


def check(cmake, work, plugins_dir, present):
    shutil.rmtree(plugins_dir, ignore_errors=True)
    os.makedirs(plugins_dir)
    for module in present:
        open(os.path.join(plugins_dir, module + ".dll"), "wb").close()
    probe = os.path.join(work, "probe.cmake")
    with open(probe, "w") as f:
        f.write("cmake_minimum_required(VERSION 3.21)\nset(WIN32 1)\n"
                "include(%s/cmake/OrvellaPlugins.cmake)\n" % ROOT)
    done = subprocess.run([cmake, "-DORVELLA_PLUGINS_DIR=" + plugins_dir,
                           "-P", probe], capture_output=True, text=True,
                          timeout=60)
    return done.returncode, done.stderr


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    modules = table_modules()
    failures = 0
    cases = [("an empty folder", []),
             ("a folder lacking the first and the last module",
              [m for m, _ in modules[1:-1]])]
    for what, present in cases:
        code, stderr = check(args.cmake, args.work,
                             os.path.join(args.work, "plugins"), present)
        missing = [(m, e) for m, e in modules if m not in present]
        listed = re.findall(r"^\s+(\S+)\.dll \(entry point (\S+)\)$", stderr,
                            re.M)
        first, first_entry = missing[0]
        text = " ".join(stderr.split())
        problems = []
        if code == 0:
            problems.append("the configuration went on")
        if listed != missing:
            problems.append("listed %r, not %r" % (listed, missing))
        if "has no %s.dll, the module of the entry point %s." % (
                first, first_entry) not in text or \
                "%d missing:" % len(missing) not in text:
            problems.append("message %r" % stderr)
        if problems:
            failures += 1
            print("FAILED: %s: %s" % (what, "; ".join(problems)))
    print("%d passed, %d failed" % (len(cases) - failures, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
