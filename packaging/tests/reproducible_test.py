#!/usr/bin/env python3
"""One commit gives the same packages, byte for byte, in any folder, at any
time, in any time zone and under any umask; and the packages carry no
folder of the machine that built them and no date but the source date.

The first build is the one given (--build). The second is the same source
tree copied to a folder of another path length, with a comma, blanks and a
non-ASCII letter in it, and configured there (its
own source, build and dependency-free folders, tests off), and built from
the first build's object files except those of the executable and of one
plugin module, which are compiled there for real: every link, archive,
resource and generated file is made in the second folder. The objects
compiled in both folders are compared too. (A whole second compile would
take several minutes on two cores; objects compiled in two folders are
shown to be the same bytes here, so reusing the rest tests the same thing.)
Both builds are packaged by scripts/package.sh at different times, time
zones and umasks, and every package must have the same SHA-256; a
difference is named down to its field (packaging/release_diff.py).

Usage: reproducible_test.py --build WINDOWS_BUILD_DIR --work WORK_DIR
"""
import hashlib
import json
import os
import re
import shlex
import shutil
import struct
import subprocess
import sys
import time
import unittest
import zipfile

import test_main

sys.path[:0] = [os.path.join(os.path.dirname(__file__), ".."),
                os.path.join(os.path.dirname(__file__), "..", "..", "cmake")]
import normalize_pdb  # noqa: E402
import release_diff  # noqa: E402

ARGS = None
ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
PACKAGE_SH = os.path.join(ROOT, "scripts", "package.sh")
RELEASE_DIFF = os.path.join(ROOT, "packaging", "release_diff.py")
# The executable's sources and one plugin module's, compiled in the second
# folder for real.
COMPILED_AGAIN = re.compile(r"^(shell/CMakeFiles/orvella\.dir|"
                            r"standin/plugins/CMakeFiles/share_plus_plugin)")
SUFFIXES = (".zip", ".msi", "-setup.exe", "-symbols.zip")


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True,
                          text=kwargs.pop("text", True), timeout=600,
                          **kwargs)


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def source_files(root):
    """The source tree's files, relative: what git tracks or would (a clean
    clone has no other), else everything outside the build folders."""
    listed = run(["git", "-C", root, "ls-files", "-co", "--exclude-standard",
                  "-z"])
    if listed.returncode == 0:
        return [f for f in listed.stdout.split("\0")
                if f and os.path.isfile(os.path.join(root, f))]
    found = []
    for folder, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs
                   if d not in (".git", "build", ".deps", "dist")]
        found += [os.path.relpath(os.path.join(folder, f), root)
                  for f in files]
    return found


def cache_value(build, name):
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith(name + ":"):
                return line.split("=", 1)[1].strip()
    return ""


def compiled_object(command):
    """The object a compiler command line writes, or None for any other
    command."""
    words = shlex.split(command)
    if (not words or not re.search(r"mingw32-g(cc|\+\+)", words[0])
            or "-c" not in words or "-o" not in words):
        return None
    return words[words.index("-o") + 1]


def package(build, dist, tz, umask):
    """scripts/package.sh on |build|, in time zone |tz| under |umask|."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("ORVELLA_SIGN_")}
    env["TZ"] = tz
    return run(["sh", "-c", f'umask {umask}; exec "$@"', "sh", PACKAGE_SH,
                "--from-build", build, "--dist", dist], env=env)


class ReproducibleTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = ARGS.work
        shutil.rmtree(cls.work, ignore_errors=True)
        os.makedirs(cls.work)
        with open(os.path.join(ARGS.build, "package-info.json")) as f:
            cls.info = json.load(f)
        cls.date = cls.info["source_date_epoch"]
        cls.base = f"{cls.info['name']}-{cls.info['version']}-windows-x64"
        cls.first = package(ARGS.build, cls.dist(1),
                            "Pacific/Kiritimati", "077")

    def setUp(self):
        self.assertEqual(self.first.returncode, 0,
                         self.first.stdout + self.first.stderr)

    @classmethod
    def dist(cls, n):
        return os.path.join(cls.work, f"dist {n}, ü")

    def second_build(self):
        """The second build's folder: the source copied into a folder whose
        path is longer than the first's, configured there, built as the
        module comment says. Returns (folder, the objects compiled in it)."""
        # A comma, blanks and a non-ASCII letter in the path: the compiler
        # and linker options that name it must keep it whole.
        source = os.path.join(self.work, "a second, checkout in a földer "
                              "of another length", "orvella")
        for relative in source_files(ROOT):
            target = os.path.join(source, relative)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copy2(os.path.join(ROOT, relative), target)
        build = os.path.join(source, "out")
        options = [f"-D{name}={cache_value(ARGS.build, name)}" for name in
                   ("ORVELLA_ENGINE_DIR", "ORVELLA_APP_BUNDLE",
                    "ORVELLA_PLUGINS_DIR", "ORVELLA_PLUGIN_SOURCES")]
        deps = (cache_value(ARGS.build, "ORVELLA_DEPS_PREFIX") or
                os.path.join(ROOT, ".deps", "mingw"))
        configured = run(["cmake", "--preset", "windows", "-S", source, "-B",
                          build, f"-DORVELLA_DEPS_PREFIX={deps}",
                          "-DORVELLA_BUILD_TESTS=OFF", *options],
                         cwd=source, env={**os.environ, "SOURCE_DATE_EPOCH":
                                          str(self.date)})
        self.assertEqual(configured.returncode, 0, configured.stderr)
        commands = run(["ninja", "-C", build, "-t", "commands",
                        self.info["executable"].rsplit(".", 1)[0]])
        self.assertEqual(commands.returncode, 0, commands.stderr)
        compiled = []
        for command in commands.stdout.splitlines():
            target = compiled_object(command)
            if target and not COMPILED_AGAIN.match(target):
                os.makedirs(os.path.dirname(os.path.join(build, target)),
                            exist_ok=True)
                shutil.copy2(os.path.join(ARGS.build, target),
                             os.path.join(build, target))
                continue
            done = run(["sh", "-c", command], cwd=build)
            self.assertEqual(done.returncode, 0,
                             f"{command}\n{done.stdout}{done.stderr}")
            if target:
                compiled.append(target)
        return build, compiled

    def test_two_folders_two_times_give_the_same_packages(self):
        build, compiled = self.second_build()
        # Objects compiled in both folders are the same bytes: no folder in
        # their debug data or __FILE__.
        self.assertGreaterEqual(len(compiled), 4, compiled)
        for target in compiled:
            with self.subTest(object=target):
                self.assertEqual(sha256(os.path.join(build, target)),
                                 sha256(os.path.join(ARGS.build, target)))
        time.sleep(2)  # another second, even in the ZIP format's resolution
        second = package(build, self.dist(2), "America/Adak", "002")
        self.assertEqual(second.returncode, 0, second.stdout + second.stderr)
        for suffix in SUFFIXES:
            name = self.base + suffix
            with self.subTest(package=name):
                one = os.path.join(self.dist(1), name)
                two = os.path.join(self.dist(2), name)
                differs = run([sys.executable, RELEASE_DIFF, one, two])
                self.assertEqual(sha256(one), sha256(two), differs.stdout)

    def test_no_build_folder_and_only_the_source_date(self):
        install = os.path.join(self.work, "unpacked")
        shutil.rmtree(install, ignore_errors=True)
        archives = [os.path.join(self.dist(1), self.base + s)
                    for s in (".zip", "-symbols.zip")]
        for archive in archives:
            with zipfile.ZipFile(archive) as read:
                read.extractall(install)
                for entry in read.infolist():
                    self.assertEqual(
                        entry.date_time,
                        time.gmtime(self.date - self.date % 2)[:6],
                        entry.filename)
        folders = {ROOT, os.path.realpath(ROOT), ARGS.build,
                   os.path.realpath(ARGS.build)}
        checked = 0
        for folder, _, files in os.walk(install):
            for name in files:
                path = os.path.join(folder, name)
                with open(path, "rb") as f:
                    data = f.read()
                for leaked in folders:
                    self.assertNotIn(leaked.encode(), data,
                                     f"{os.path.relpath(path, install)}")
                found = stamps(data)
                if found:
                    checked += 1
                    self.assertEqual(found, {self.date}, name)
        # At least the binaries and their debug files checked.
        self.assertGreaterEqual(checked, 2 * len(self.info["own_binaries"]))

        msi = os.path.join(self.dist(1), self.base + ".msi")
        cabinet = run(["msiinfo", "extract", msi, self.info["name"] + ".cab"],
                      text=False)
        dates = cabinet_dates(cabinet.stdout)
        self.assertTrue(dates)
        self.assertEqual(dates, {time.gmtime(self.date - self.date % 2)[:6]})
        summary = run(["msiinfo", "suminfo", msi], env={**os.environ,
                                                        "TZ": "UTC"})
        stamp = time.asctime(time.gmtime(self.date))
        self.assertIn(f"Created: {stamp}", summary.stdout)
        self.assertIn(f"Last saved: {stamp}", summary.stdout)


def stamps(data):
    """The dates a file carries for the debuggers and symbol servers: a PE
    file's COFF and export directory TimeDateStamps, a PDB file's
    signature; empty for any other file."""
    if data.startswith(normalize_pdb.MAGIC):
        _, streams = normalize_pdb.read_msf(data)
        return {struct.unpack_from("<I", streams[1], 4)[0]}
    if data[:2] != b"MZ":
        return set()
    image = release_diff.Pe(data)
    return {image.stamp, image.export_stamp() or image.stamp}


def cabinet_dates(cab):
    """The dates of a cabinet's files as (year, month, day, hour, minute,
    second), as 7-Zip reads them."""
    return {time.strptime(date, "%Y-%m-%d %H:%M:%S")[:6]
            for date in release_diff.cabinet_files(cab).values()}


def main():
    global ARGS
    ARGS = test_main.options("--build", "--work")
    test_main.run()


if __name__ == "__main__":
    main()
