#!/usr/bin/env python3
"""scripts/package.sh's command line: --help and -h print the usage on
stdout and do nothing else; an unknown option, an option without its value
and contradictory options (a signing password given two ways among them)
are refused with exit status 2, naming them.

A build folder given with --build-dir keeps its configuration: CMake is
given only the variables set in the environment (a cmake first on PATH
records its arguments and stops there), and a set variable that differs
from the folder's stops the packaging, naming both values.

Usage: command_line_test.py --work WORK_DIR
"""
import os
import shutil
import stat
import subprocess
import unittest

import test_main

ARGS = None
ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
PACKAGE_SH = os.path.join(ROOT, "scripts", "package.sh")
USAGE = ("Usage: scripts/package.sh [--dist DIR] [--build-dir DIR | "
         "--from-build DIR]")
VARIABLES = ("ORVELLA_ENGINE_DIR", "ORVELLA_APP_BUNDLE", "ORVELLA_PLUGINS_DIR",
             "ORVELLA_PLUGIN_SOURCES")


class CommandLineTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = ARGS.work
        shutil.rmtree(cls.work, ignore_errors=True)
        os.makedirs(cls.work)
        cls.dist = os.path.join(cls.work, "dist")
        # A configured build folder, as `cmake -B ... -D...` leaves it.
        cls.build = os.path.join(cls.work, "build")
        os.makedirs(cls.build)
        cls.engine = os.path.join(cls.work, "engine")
        cls.bundle = os.path.join(cls.work, "bundle")
        with open(os.path.join(cls.build, "CMakeCache.txt"), "w") as f:
            f.write(f"ORVELLA_ENGINE_DIR:PATH={cls.engine}\n"
                    f"ORVELLA_APP_BUNDLE:PATH={cls.bundle}\n"
                    "ORVELLA_PLUGINS_DIR:PATH=\n"
                    "ORVELLA_PLUGIN_SOURCES:STRING=\n")
        # A cmake that records its arguments, one a line, and fails.
        tools = os.path.join(cls.work, "tools")
        os.makedirs(tools)
        cls.record = os.path.join(cls.work, "cmake-arguments")
        cmake = os.path.join(tools, "cmake")
        with open(cmake, "w") as f:
            f.write(f"#!/bin/sh\nprintf '%s\\n' \"$@\" > '{cls.record}'\n"
                    "exit 1\n")
        os.chmod(cmake, os.stat(cmake).st_mode | stat.S_IXUSR)
        cls.path = tools + os.pathsep + os.environ["PATH"]

    def package(self, *arguments, **variables):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("ORVELLA_")}
        env.update(PATH=self.path, **variables)
        return subprocess.run([PACKAGE_SH, *arguments], env=env,
                              capture_output=True, text=True, timeout=120)

    def test_help_and_refused_command_lines(self):
        missing = os.path.join(self.work, "no such folder")
        try_help = " (try 'scripts/package.sh --help')\n"
        cases = [
            # (arguments, exit status, stdout starts, the whole of stderr)
            (["--help"], 0, USAGE, None),
            (["-h", "--bogus"], 0, USAGE, None),
            # Before, worded "unknown option: --bogus" with the usage line,
            # unlike the other scripts.
            (["--bogus"], 2, "",
             "package.sh: unknown option '--bogus'" + try_help),
            (["--dist", self.dist, "-x"], 2, "",
             "package.sh: unknown option '-x'" + try_help),
            (["--dist"], 2, "", "package.sh: --dist needs a folder" + try_help),
            (["--from-build"], 2, "",
             "package.sh: --from-build needs a folder" + try_help),
            (["--signatures"], 2, "",
             "package.sh: --signatures needs a folder" + try_help),
            (["--build-dir", "", "--dist", self.dist], 2, "",
             "package.sh: --build-dir needs a folder" + try_help),
            (["--dist", "--from-build", self.build], 2, "",
             "package.sh: --dist needs a folder" + try_help),
            (["--build-dir", self.build, "--from-build", self.build], 2, "",
             "package.sh: --build-dir and --from-build exclude each other: "
             "--build-dir builds a folder, --from-build packages one already "
             "built" + try_help),
            # Before, exit status 1, as for a failed build.
            (["--from-build", missing, "--dist", self.dist], 2, "",
             f"package.sh: --from-build: {missing} is not a folder" +
             try_help),
            (["--signatures", missing, "--dist", self.dist], 2, "",
             f"package.sh: --signatures: {missing} is not a folder" +
             try_help),
        ]
        for arguments, status, stdout, stderr in cases:
            with self.subTest(arguments=arguments):
                ran = self.package(*arguments)
                self.assertEqual(ran.returncode, status,
                                 ran.stdout + ran.stderr)
                self.assertTrue(ran.stdout.startswith(stdout), ran.stdout)
                if stderr is None:
                    self.assertEqual(ran.stderr, "")
                    self.assertIn("--from-build DIR  package a Windows "
                                  "build", ran.stdout)
                else:
                    self.assertEqual(ran.stderr, stderr)
                self.assertFalse(os.path.exists(self.record))
                self.assertFalse(os.path.exists(self.dist))

    def test_signing_password_given_one_way_only(self):
        password_file = os.path.join(self.work, "password")
        with open(password_file, "w") as f:
            f.write("secret\n")
        twice = "package.sh: the signing password is given more than one way"
        try_help = " (try 'scripts/package.sh --help')\n"
        cases = [
            # (arguments, variables, stderr holds)
            ([], {"ORVELLA_SIGN_PASSWORD": "secret",
                  "ORVELLA_SIGN_PASSWORD_FILE": password_file}, twice),
            (["--password-fd", "0"], {"ORVELLA_SIGN_PASSWORD": "secret"},
             twice),
            (["--password-fd", "0"],
             {"ORVELLA_SIGN_PASSWORD_FILE": password_file}, twice),
            (["--password-fd"], {},
             "package.sh: --password-fd needs a descriptor number" + try_help),
            (["--password-fd", "x"], {},
             "package.sh: --password-fd needs a descriptor number" + try_help),
            (["--password-fd", "9"], {},
             "package.sh: --password-fd 9: no such descriptor is open" +
             try_help),
            ([], {"ORVELLA_SIGN_PASSWORD_FILE": self.work},
             f"package.sh: ORVELLA_SIGN_PASSWORD_FILE ({self.work}) is not "
             "a readable file" + try_help),
        ]
        for arguments, variables, stderr in cases:
            with self.subTest(arguments=arguments, variables=variables):
                ran = self.package(*arguments, "--dist", self.dist,
                                   **variables)
                self.assertEqual(ran.returncode, 2, ran.stdout + ran.stderr)
                self.assertIn(stderr, ran.stderr)
                self.assertNotIn("secret", ran.stdout + ran.stderr)
                self.assertFalse(os.path.exists(self.dist))

    def test_build_dir_keeps_its_configuration(self):
        # Before: --build-dir passed all four variables, empty when unset,
        # and so switched a configured folder back to the stand-ins.
        if os.path.exists(self.record):
            os.remove(self.record)
        ran = self.package("--build-dir", self.build, "--dist", self.dist,
                           ORVELLA_APP_BUNDLE=self.bundle + "/")
        self.assertEqual(ran.returncode, 1)
        self.assertIn("package: build failed; its log:", ran.stderr)
        with open(self.record) as f:
            given = f.read().splitlines()
        self.assertEqual([a for a in given if a.startswith("-D")],
                         [f"-DORVELLA_APP_BUNDLE={self.bundle}"])

    def test_build_dir_refuses_a_differing_variable_naming_both(self):
        if os.path.exists(self.record):
            os.remove(self.record)
        other = os.path.join(self.work, "other-engine")
        with open(os.path.join(self.build, "CMakeCache.txt")) as f:
            cache = f.read()
        for variable, value, configured in [
                ("ORVELLA_ENGINE_DIR", other, self.engine),
                ("ORVELLA_ENGINE_DIR", "", self.engine),
                ("ORVELLA_PLUGINS_DIR", other, "")]:
            with self.subTest(variable=variable, value=value):
                ran = self.package("--build-dir", self.build, "--dist",
                                   self.dist, **{variable: value})
                self.assertEqual(ran.returncode, 1, ran.stdout)
                self.assertIn(
                    f"package: build failed: {self.build} is configured "
                    f"with {variable}={configured}, the environment sets "
                    f"{variable}={value};", ran.stderr)
                self.assertFalse(os.path.exists(self.record))
        with open(os.path.join(self.build, "CMakeCache.txt")) as f:
            self.assertEqual(f.read(), cache)


def main():
    global ARGS
    ARGS = test_main.options("--work")
    test_main.run()


if __name__ == "__main__":
    main()
