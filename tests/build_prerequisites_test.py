#!/usr/bin/env python3
"""What a task needs before it, said when it is missing, as a newcomer meets
it (a few seconds: configurations only, nothing built):

- a Windows build folder made by hand before scripts/install-deps.sh has
  built the cross toolchain's libraries stops naming that script (before,
  CMake's generic "Could not find a package configuration file provided by
  FlatBuffers");
- a Windows test run before the tests are built says "not built" and what
  to build, once, and runs none of them (before, each failed as a program
  Wine could not load, 16 of them in 3 minutes and a half);
- a test preset given a name that matches no test fails (before, "No tests
  were found!!!" and exit status 0).

Usage: build_prerequisites_test.py --work DIR
"""
import os
import shutil
import subprocess
import sys
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "packaging", "tests"))
import test_main  # noqa: E402
ARGS = None


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True,
                          timeout=300, stdin=subprocess.DEVNULL, **kwargs)


class BuildPrerequisitesTest(unittest.TestCase):
    def folder(self, name):
        path = os.path.join(ARGS.work, name)
        shutil.rmtree(path, ignore_errors=True)
        return path

    def test_missing_cross_libraries_name_install_deps(self):
        build = self.folder("without-deps")
        prefix = os.path.join(ARGS.work, "no deps here")
        done = run(["cmake", "--preset", "windows", "-S", ROOT, "-B", build,
                    f"-DORVELLA_DEPS_PREFIX={prefix}"])
        message = " ".join(done.stderr.split())
        self.assertNotEqual(done.returncode, 0, done.stdout)
        self.assertIn("FlatBuffers was not found: run scripts/install-deps.sh "
                      "first: it installs the Debian package "
                      "libflatbuffers-dev and builds FlatBuffers and "
                      "GoogleTest for this cross toolchain into "
                      f"ORVELLA_DEPS_PREFIX ({prefix}).", message)
        self.assertFalse(os.path.exists(os.path.join(build, "build.ninja")))

    def test_windows_tests_before_the_build_say_not_built(self):
        build = self.folder("windows-unbuilt")
        configured = run(["cmake", "--preset", "windows", "-S", ROOT, "-B",
                          build])
        self.assertEqual(configured.returncode, 0, configured.stderr)
        done = run(["ctest", "--output-on-failure", "-R", "core_plugin_test"],
                   cwd=build)
        self.assertNotEqual(done.returncode, 0)
        self.assertRegex(done.stdout, r"\nnot built: build this build folder "
                         rf"first \(cmake --build {build}\); (\d+) of \1 "
                         r"programs the tests run are missing: ")
        self.assertRegex(done.stdout, r"core_plugin_test \.+\*\*\*Not Run")
        self.assertNotIn("failed to open", done.stdout)

    def test_a_name_that_matches_no_test_fails(self):
        # The project's test presets on a build folder of one test.
        source = self.folder("presets")
        tests = os.path.join(source, "build", "native-debug")
        os.makedirs(tests)
        shutil.copy(os.path.join(ROOT, "CMakePresets.json"), source)
        with open(os.path.join(tests, "CTestTestfile.cmake"), "w") as f:
            f.write('add_test(heartbeat_test "true")\n')
        found = run(["ctest", "--preset", "native-debug", "-R", "heartbeat"],
                    cwd=source)
        self.assertEqual(found.returncode, 0, found.stdout + found.stderr)
        typo = run(["ctest", "--preset", "native-debug", "-R", "heartbaet"],
                   cwd=source)
        self.assertNotEqual(typo.returncode, 0, typo.stdout)
        self.assertIn("No tests were found", typo.stderr + typo.stdout)


def main():
    global ARGS
    ARGS = test_main.options("--work")
    os.makedirs(ARGS.work, exist_ok=True)
    test_main.run()


if __name__ == "__main__":
    main()
