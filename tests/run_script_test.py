#!/usr/bin/env python3
"""scripts/run.sh up to its build, on a small tree of the test's own in a
folder with a blank and a non-ASCII letter: a copy of scripts/ whose
install step does nothing, and a native CMake project whose orvella target
does not compile. A few seconds, no Wine:

- a build that fails shows the compiler's error first, after a line that
  names what is built where (before, the build's output went to /dev/null:
  run.sh ended with exit status 1 and nothing but the install line);
- the app's own engine, as package.sh takes it from the environment, is
  built in package.sh's folder for it (before, run.sh ignored the variables
  and ran the demo);
- --build-dir builds a folder as it is configured, and refuses a setting of
  the environment that differs from the folder's;

and scripts/show_run.py prints a script's note with the request it is about.

Usage: run_script_test.py --work DIR
"""
import os
import re
import shutil
import subprocess
import sys
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "packaging", "tests"))
import test_main  # noqa: E402
ARGS = None

PROJECT = """cmake_minimum_required(VERSION 3.21)
project(fake CXX)
add_executable(orvella main.cc)
add_executable(orvella-inspect inspect.cc)
"""
PRESETS = """{"version": 3, "configurePresets": [{"name": "windows",
  "generator": "Ninja", "binaryDir": "${sourceDir}/build/${presetName}"}]}
"""
BROKEN = "int main() { return 0 }\n"


class RunScriptTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(ARGS.work, ignore_errors=True)
        cls.root = os.path.join(ARGS.work, "a checkout ü")
        shutil.copytree(os.path.join(ROOT, "scripts"),
                        os.path.join(cls.root, "scripts"))
        install = os.path.join(cls.root, "scripts", "install-deps.sh")
        with open(install, "w") as f:
            f.write("#!/bin/sh\necho 'install-deps: nothing to do here'\n")
        for name, text in (("CMakeLists.txt", PROJECT),
                           ("CMakePresets.json", PRESETS),
                           ("main.cc", BROKEN),
                           ("inspect.cc", "int main() { return 0; }\n")):
            with open(os.path.join(cls.root, name), "w") as f:
                f.write(text)

    def run_script(self, *args, **variables):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("ORVELLA_") and k != "WINEPREFIX"}
        env.update(variables)
        return subprocess.run([os.path.join(self.root, "scripts", "run.sh"),
                               *args], env=env, cwd=ARGS.work,
                              capture_output=True, text=True, timeout=300,
                              stdin=subprocess.DEVNULL)

    def assert_build_failed(self, ran, folder):
        self.assertEqual(ran.returncode, 1, ran.stdout + ran.stderr)
        self.assertRegex(ran.stdout, re.escape(
            f"run: building orvella, orvella-inspect in {folder} ... failed "
            "after ") + r"\d+\.\d s; its errors first, then its log:\n$")
        first = ran.stderr.splitlines()[0]
        self.assertTrue(first.startswith(
            f"  {self.root}/main.cc:1:") and " error: " in first, ran.stderr)
        self.assertIn("ninja: build stopped", ran.stderr)

    def cached(self, folder, variable):
        with open(os.path.join(folder, "CMakeCache.txt")) as f:
            found = re.search(rf"^{variable}:\w+=(.*)$", f.read(), re.M)
        return found and found.group(1)

    def test_build_error_shows_the_compilers_line(self):
        ran = self.run_script()
        self.assert_build_failed(ran, os.path.join(self.root, "build",
                                                   "windows"))
        # A second run, after the failed one, says the same.
        self.assert_build_failed(self.run_script(), os.path.join(
            self.root, "build", "windows"))

    def test_own_engine_and_build_dir(self):
        engine = os.path.join(ARGS.work, "my engine")
        folder = os.path.join(self.root, "build", "windows-outside-engine")
        ran = self.run_script(ORVELLA_ENGINE_DIR=engine,
                              ORVELLA_APP_BUNDLE="bundle")
        self.assert_build_failed(ran, folder)
        self.assertEqual(self.cached(folder, "ORVELLA_ENGINE_DIR"), engine)
        self.assertEqual(self.cached(folder, "ORVELLA_APP_BUNDLE"),
                         os.path.join(ARGS.work, "bundle"))

        # --build-dir: the folder as configured, from another folder and by
        # a relative path.
        relative = os.path.relpath(folder, ARGS.work)
        self.assert_build_failed(self.run_script("--build-dir", relative),
                                 folder)
        self.assertEqual(self.cached(folder, "ORVELLA_ENGINE_DIR"), engine)
        other = os.path.join(ARGS.work, "other engine")
        refused = self.run_script("--build-dir", relative,
                                  ORVELLA_ENGINE_DIR=other)
        self.assertEqual(refused.returncode, 2, refused.stdout)
        self.assertEqual(refused.stdout, "")
        self.assertEqual(
            refused.stderr,
            f"run.sh: {folder} is configured with ORVELLA_ENGINE_DIR={engine}"
            f", the environment sets ORVELLA_ENGINE_DIR={other}; unset it to "
            "run the folder as configured, or reconfigure the folder with "
            "cmake (try 'scripts/run.sh --help')\n")
        self.assertEqual(self.cached(folder, "ORVELLA_ENGINE_DIR"), engine)

    def test_show_run_prints_a_note_with_its_request(self):
        script = os.path.join(ARGS.work, "script.txt")
        transcript = os.path.join(ARGS.work, "transcript.txt")
        with open(script, "w") as f:
            f.write("send a.channel 00\n"
                    "note the next request is malformed on purpose\n"
                    "send b.channel 0c0207\n")
        with open(transcript, "w") as f:
            f.write("reply a.channel 00\nreply b.channel -\ndone\n")
        shown = subprocess.run([sys.executable,
                                os.path.join(ROOT, "scripts", "show_run.py"),
                                script, transcript], capture_output=True,
                               text=True, timeout=60, check=True).stdout
        self.assertIn("\nrequest on a.channel\n  sent:  null\n", shown)
        self.assertIn("\nrequest on b.channel\n"
                      "  note:  the next request is malformed on purpose\n"
                      "  sent:  (not a standard message", shown)


def main():
    global ARGS
    ARGS = test_main.options("--work")
    os.makedirs(ARGS.work, exist_ok=True)
    test_main.run()


if __name__ == "__main__":
    main()
