#!/usr/bin/env python3
"""The per-user setup program scripts/package.sh makes, used as a Windows
user would, under Wine in private prefixes: checked on disk and in the
registry after every run, never by its exit code alone (a setup program
that does not start under Wine still exits 0).

The package is signed with a throwaway certificate made here. A silent
install writes the exact file list below the user's local Programs folder,
every uninstall value under HKCU, a Start-menu shortcut, nothing outside
the user's profile and nothing of the app under HKLM; the installed host
runs its demo script. A newer version replaces it (files only the old one
had go), an older one is refused, and nothing is replaced while the host
runs (its mutex) or when a file cannot be moved; the uninstaller leaves the
user's data and files. Two unsigned builds are the same bytes, and the
interactive installer's first page is dumped to a PNG under Xvfb.

Usage: setup_test.py --build WINDOWS_BUILD_DIR --work WORK_DIR
(under scripts/with-xvfb.sh: the host and the wizard need a display).
"""
import os
import re
import shutil
import subprocess
import sys
import time
import unittest

import test_main
import wine_host
from wine_host import DEMO_ANSWERS, HostRun, Prefix, file_tree

sys.path.insert(0, os.path.join(wine_host.ROOT, "shell", "tests"))
sys.path.insert(0, os.path.join(wine_host.ROOT, "scripts"))
import pe_resources  # noqa: E402
import xwd_to_png  # noqa: E402

ARGS = None
PACKAGE_PY = os.path.join(wine_host.ROOT, "packaging", "package.py")
BASE = "orvella-1.0.6+7-windows-x64"
APP_ID = "orvella-146A40A0-097A-4B6A-9340-970D3941993B"
KEY = ("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
       + APP_ID)
NEWER_VERSION = "1.0.7.0"
# Exit codes of the setup program and the uninstaller.
FAILED, RUNNING, NEWER_INSTALLED = 2, 3, 4
# Unsigned builds with this source date are the same bytes.
SOURCE_DATE = {**os.environ, "SOURCE_DATE_EPOCH": "1700000000"}
# What the installer writes beside the install folder's files.
OWN_FILES = ["installed-files.txt", "uninstall.exe"]


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, check=True,
                          timeout=600, **kwargs)


def verify(path, certificate):
    return subprocess.run(["osslsigncode", "verify", "-CAfile", certificate,
                           "-in", path], capture_output=True, text=True,
                          timeout=120)


class SetupTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        work = ARGS.work
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        cls.work = work
        key = os.path.join(work, "key.pem")
        cls.certificate = os.path.join(work, "certificate.pem")
        p12 = os.path.join(work, "signer.p12")
        run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
             "-keyout", key, "-out", cls.certificate, "-days", "2",
             "-subj", "/CN=orvella setup test signer"])
        subprocess.run(["openssl", "pkcs12", "-export", "-inkey", key, "-in",
                        cls.certificate, "-out", p12, "-passout", "stdin"],
                       input=b"setup test", check=True, capture_output=True,
                       timeout=120)
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("ORVELLA_SIGN_")}
        env.update(ORVELLA_SIGN_PKCS12=p12, ORVELLA_SIGN_PASSWORD="setup test")
        dist = os.path.join(work, "dist")
        cls.package_output = run(
            [os.path.join(wine_host.ROOT, "scripts", "package.sh"),
             "--from-build", ARGS.build, "--dist", dist], env=env).stdout
        cls.setup = os.path.join(dist, BASE + "-setup.exe")
        cls.info = os.path.join(ARGS.build, "package-info.json")
        run(["unzip", "-q", os.path.join(dist, BASE + ".zip"), "-d",
             os.path.join(work, "shipped")])
        cls.install = os.path.join(work, "shipped", "orvella")
        cls.flipped = os.path.join(work, "flipped-setup.exe")
        with open(cls.setup, "rb") as f:
            data = bytearray(f.read())
        data[len(data) // 2] ^= 0x01
        with open(cls.flipped, "wb") as f:
            f.write(data)

        # The next version of the same folder: app.so changed,
        # AssetManifest.json gone, NOTICE.txt new in a folder of its own.
        cls.newer = os.path.join(work, "install-newer")
        shutil.copytree(cls.install, cls.newer)
        with open(os.path.join(cls.newer, "data", "app.so"), "w") as f:
            f.write("orvella stand-in AOT library, next version\n")
        os.remove(os.path.join(cls.newer, "data", "flutter_assets",
                               "AssetManifest.json"))
        os.makedirs(os.path.join(cls.newer, "data", "notices"))
        with open(os.path.join(cls.newer, "data", "notices", "NOTICE.txt"),
                  "w") as f:
            f.write("next version\n")
        cls.newer_setup = cls.make_setup(cls.newer, "newer.exe",
                                         NEWER_VERSION, env=SOURCE_DATE)

    @classmethod
    def make_setup(cls, folder, name, version=None, env=None):
        """An unsigned setup program of |folder|, its uninstaller made
        first, as package.sh makes them."""
        out = os.path.join(cls.work, name)
        uninstaller = out + "-uninstall.exe"
        versioned = ["--product-version", version] if version else []
        run([sys.executable, PACKAGE_PY, "uninstaller", folder, cls.info,
             uninstaller, *versioned], env=env)
        run([sys.executable, PACKAGE_PY, "setup", folder, cls.info, out,
             "--uninstaller", uninstaller, *versioned], env=env)
        return out

    # ---- helpers on a prefix

    def start(self, prefix, *args, settle=False):
        """Runs a Windows program to its end; its exit code. With |settle|,
        also waits until every process it started in the prefix has ended
        (an uninstaller goes on in a copy of itself) and the Wine server has
        written the registry files."""
        done = prefix.wine(*args)
        if settle:
            subprocess.run(["wineserver", "-w"], env=prefix.env, timeout=300)
        return done.returncode

    def program_dir(self, prefix):
        return os.path.join(prefix.local_app_data(), "Programs", "orvella")

    def entry(self, prefix):
        """The uninstall entry's values, {} when there is none."""
        return prefix.registry(KEY).get(
            KEY.replace("HKCU", "HKEY_CURRENT_USER"), {})

    def assertInstalled(self, folder, expected):
        """|folder| holds |expected|'s files byte for byte and the
        installer's own, and nothing else."""
        found, wanted = file_tree(folder), file_tree(expected)
        self.assertEqual(sorted(found), sorted(list(wanted) + OWN_FILES))
        for name, content in wanted.items():
            self.assertTrue(found[name] == content, f"{name} differs")

    def shortcut(self, prefix):
        return os.path.join(prefix.path, "drive_c", "users",
                            os.path.basename(os.path.dirname(os.path.dirname(
                                prefix.local_app_data()))),
                            "AppData", "Roaming", "Microsoft", "Windows",
                            "Start Menu", "Programs", "orvella.lnk")

    @staticmethod
    def drive_files(prefix):
        """Every file of drive C: outside the users' folders."""
        drive = os.path.join(prefix.path, "drive_c")
        found = set()
        for folder, dirs, files in os.walk(drive):
            if folder == drive:
                dirs.remove("users")
            found.update(os.path.join(folder, f) for f in files)
        return found

    def system_reg_mentions_app(self, prefix):
        with open(os.path.join(prefix.path, "system.reg"), "rb") as f:
            text = f.read().decode("latin-1").lower()
        return [line for line in text.splitlines()
                if "orvella" in line or APP_ID.lower() in line]

    # ---- tests

    def test_package_script_writes_the_setup_program_with_its_line(self):
        lines = self.package_output.splitlines()
        self.assertEqual([line.split(":", 2)[1].strip() for line in lines],
                         ["build", "toolchain", "strip", "sign", "zip",
                          "symbols", "msi", "setup", "not for customers"],
                         lines)
        size = os.path.getsize(self.setup) / 1048576
        self.assertEqual(lines[7], f"package: setup: {self.setup} "
                         f"({size:.1f} MiB, signed)")

    def test_setup_program_is_64_bit_as_invoker_and_signed(self):
        headers = run(["x86_64-w64-mingw32-objdump", "-p", self.setup]).stdout
        self.assertRegex(headers, r"Magic\s+020b\s+\(PE32\+\)")
        with open(self.setup, "rb") as f:
            data = f.read()
        manifests = pe_resources.PeFile(data).resources()[
            (pe_resources.RT_MANIFEST, 1)]
        manifest = manifests[0][1].decode("utf-8")
        self.assertRegex(manifest, r'requestedExecutionLevel\s+'
                         r'level="asInvoker"')
        checked = verify(self.setup, self.certificate)
        self.assertIn("Signature verification: ok", checked.stdout)

        # One flipped byte in the compressed files: the signature no longer
        # verifies (and the setup program installs nothing: checked in
        # test_chosen_folder_...).
        checked = verify(self.flipped, self.certificate)
        self.assertNotEqual(checked.returncode, 0)
        self.assertNotIn("Signature verification: ok", checked.stdout)

    def test_install_upgrade_refusals_and_uninstall(self):
        with Prefix(os.path.join(self.work, "prefix")) as prefix:
            program = self.program_dir(prefix)
            outside_before = self.drive_files(prefix)

            code = self.start(prefix, wine_host.windows_path(self.setup), "/S",
                              settle=True)
            self.assertEqual(code, 0)
            self.assertInstalled(program, self.install)
            location = ("C:\\users\\" + os.path.basename(os.path.dirname(
                os.path.dirname(prefix.local_app_data()))) +
                "\\AppData\\Local\\Programs\\orvella")
            size_kb = sum(len(c) for c in file_tree(self.install).values())
            entry = self.entry(prefix)
            self.assertEqual(entry, {
                "DisplayName": "orvella",
                "DisplayVersion": "1.0.6.7",
                "Publisher": "orvella",
                "DisplayIcon": location + "\\orvella.exe,0",
                "InstallLocation": location,
                "UninstallString": f'"{location}\\uninstall.exe"',
                "QuietUninstallString": f'"{location}\\uninstall.exe" /S',
                "EstimatedSize": hex(size_kb // 1024 + 1),
                "NoModify": "0x1",
                "NoRepair": "0x1",
            })
            with open(self.shortcut(prefix), "rb") as f:
                link = f.read()
            target = (location + "\\orvella.exe").encode("utf-16-le")
            self.assertTrue(target in link or target.decode(
                "utf-16-le").encode() in link, link)
            # The uninstaller it wrote carries the same signature.
            checked = verify(os.path.join(program, "uninstall.exe"),
                             self.certificate)
            self.assertIn("Signature verification: ok", checked.stdout)
            self.assertEqual(self.drive_files(prefix) - outside_before,
                             set())
            self.assertEqual(self.system_reg_mentions_app(prefix), [])

            demo = HostRun(prefix, location + "\\orvella.exe",
                           os.path.join(self.work, "elsewhere"))
            self.assertEqual(demo.answers(), DEMO_ANSWERS, demo.describe())
            heartbeats = os.path.join(prefix.local_app_data(),
                                      "firebase-heartbeat")
            user_data = file_tree(heartbeats)
            self.assertNotEqual(user_data, {})

            # A folder of the next version that cannot be written into.
            notices = os.path.join(program, "data", "notices")
            os.mkdir(notices)
            self.check_rollback(prefix, program, notices)
            os.rmdir(notices)

            # The next version replaces it; what only the old one had goes.
            code = self.start(prefix, wine_host.windows_path(
                self.newer_setup), "/S")
            self.assertEqual(code, 0)
            self.assertInstalled(program, self.newer)
            self.assertEqual(self.entry(prefix)["DisplayVersion"],
                             NEWER_VERSION)
            self.assertEqual(file_tree(heartbeats), user_data)
            # The same version again reinstalls.
            os.remove(os.path.join(program, "data", "notices", "NOTICE.txt"))
            code = self.start(prefix, wine_host.windows_path(
                self.newer_setup), "/S")
            self.assertEqual(code, 0)
            self.assertInstalled(program, self.newer)

            # An older version is refused and changes nothing.
            code = self.start(prefix, wine_host.windows_path(self.setup),
                              "/S")
            self.assertEqual(code, NEWER_INSTALLED)
            self.assertInstalled(program, self.newer)
            self.assertEqual(self.entry(prefix)["DisplayVersion"],
                             NEWER_VERSION)

            self.check_refusals_while_running(prefix, location, program)
            # A file in place that cannot be moved aside.
            self.check_rollback(prefix, program,
                                os.path.join(program, "data", "app.so"))

            # The quiet uninstall command, as Windows runs it.
            quiet = self.entry(prefix)["QuietUninstallString"]
            uninstaller, switch = re.fullmatch(r'"(.*)" (/S)',
                                               quiet).groups()
            self.start(prefix, uninstaller, switch, settle=True)
            self.assertFalse(os.path.exists(program))
            self.assertFalse(os.path.exists(self.shortcut(prefix)))
            self.assertEqual(self.entry(prefix), {})
            self.assertEqual(file_tree(heartbeats), user_data)

    def check_refusals_while_running(self, prefix, location, program):
        """With the host running, the setup program and the uninstaller
        refuse with their code and leave every file as it was."""
        cwd = os.path.join(self.work, "running")
        os.makedirs(cwd)
        transcript = os.path.join(cwd, "transcript.txt")
        script = os.path.join(cwd, "script.txt")
        with open(script, "w") as f:
            f.write("send dev.flutter.pigeon.FirebaseCoreHostApi."
                    "initializeCore 00\nwait 120000\nclose\n")
        env = {**prefix.env,
               "ORVELLA_ENGINE_TRANSCRIPT": wine_host.windows_path(transcript),
               "ORVELLA_ENGINE_SCRIPT": wine_host.windows_path(script)}
        errors = open(os.path.join(cwd, "stderr"), "w+")
        self.addCleanup(errors.close)
        host = subprocess.Popen(["wine", location + "\\orvella.exe"], cwd=cwd,
                                env=env, stdout=subprocess.DEVNULL,
                                stderr=errors)
        try:
            deadline = time.monotonic() + 120
            while "reply" not in self.text_of(transcript):
                if host.poll() is not None:
                    errors.seek(0)
                    self.fail(f"the host ended ({host.returncode}):\n"
                              f"{errors.read()}")
                self.assertLess(time.monotonic(), deadline)
                time.sleep(0.2)
            before = file_tree(program)
            done = prefix.wine(wine_host.windows_path(self.newer_setup), "/S")
            self.assertEqual(done.returncode, RUNNING)
            self.assertEqual(file_tree(program), before)
            # In place (_?=), the uninstaller's exit code reaches its caller.
            done = prefix.wine(location + "\\uninstall.exe", "/S",
                               "_?=" + location)
            self.assertEqual(done.returncode, RUNNING)
            self.assertEqual(file_tree(program), before)
            self.assertNotEqual(self.entry(prefix), {})
        finally:
            host.kill()
            host.wait(timeout=60)
            subprocess.run(["wineserver", "-k"], env=prefix.env, timeout=60)

    @staticmethod
    def text_of(path):
        if not os.path.exists(path):
            return ""
        with open(path, encoding="utf-8") as f:
            return f.read()

    def check_rollback(self, prefix, program, locked):
        """With |locked| immutable (a file that cannot be moved aside, or a
        folder no file can be written into), the next version fails with
        its code: the files already moved go back, those already written
        go, and the installed version stays whole."""
        if subprocess.run(["chattr", "+i", locked],
                          capture_output=True).returncode != 0:
            return  # no immutable files on this file system
        try:
            before = file_tree(program)
            version = self.entry(prefix)["DisplayVersion"]
            code = self.start(prefix, wine_host.windows_path(
                self.newer_setup), "/S")
            self.assertEqual(code, FAILED)
            self.assertEqual(file_tree(program), before)
            self.assertEqual(self.entry(prefix)["DisplayVersion"], version)
            self.assertFalse(os.path.exists(os.path.join(program,
                                                         ".setup-backup")))
        finally:
            subprocess.run(["chattr", "-i", locked], check=True)

    def test_chosen_folder_with_a_space_keeps_the_users_own_file(self):
        with Prefix(os.path.join(self.work, "folder-prefix")) as prefix:
            # A flipped byte: the setup program installs nothing.
            self.start(prefix, wine_host.windows_path(self.flipped), "/S")
            self.assertFalse(os.path.exists(self.program_dir(prefix)))
            self.assertEqual(self.entry(prefix), {})

            chosen = "C:\\Users Own\\My Apps"
            folder = prefix.unix_path(chosen)
            os.makedirs(folder)
            with open(os.path.join(folder, "notes.txt"), "w") as f:
                f.write("the user's own\n")
            # /D= comes last and unquoted; wine would quote an argument with
            # a space, so the command goes through a batch file.
            batch = os.path.join(self.work, "install-to-folder.bat")
            with open(batch, "w", newline="\r\n") as f:
                f.write(f'@"{wine_host.windows_path(self.setup)}" /S '
                        f"/D={chosen}\n@exit /b %errorlevel%\n")
            code = self.start(prefix, "cmd", "/c",
                              wine_host.windows_path(batch), settle=True)
            self.assertEqual(code, 0)
            self.assertEqual(self.entry(prefix)["InstallLocation"], chosen)
            found = file_tree(folder)
            self.assertIn("notes.txt", found)
            del found["notes.txt"]
            self.assertEqual(sorted(found), sorted(
                list(file_tree(self.install)) + OWN_FILES))
            self.assertFalse(os.path.exists(self.program_dir(prefix)))

            self.start(prefix, chosen + "\\uninstall.exe", "/S", settle=True)
            self.assertEqual(os.listdir(folder), ["notes.txt"])
            self.assertEqual(self.entry(prefix), {})

            self.check_first_page(prefix)

    def check_first_page(self, prefix):
        """The interactive installer's first page, dumped to a PNG."""
        wizard = subprocess.Popen(
            ["wine", wine_host.windows_path(self.setup)], env=prefix.env,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + 120
            while "orvella Setup" not in run(
                    ["xwininfo", "-root", "-tree"]).stdout:
                self.assertLess(time.monotonic(), deadline)
                self.assertIsNone(wizard.poll(), "the wizard ended")
                time.sleep(0.5)
            time.sleep(2)  # its controls drawn
            dump = subprocess.run(["xwd", "-root", "-silent"],
                                  capture_output=True, timeout=60, check=True)
            width, height, rows = xwd_to_png.read_xwd(dump.stdout)
            with open(os.path.join(self.work, "first-page.png"), "wb") as f:
                f.write(xwd_to_png.write_png(width, height, rows))
        finally:
            wizard.kill()
            wizard.wait(timeout=60)
            subprocess.run(["wineserver", "-k"], env=prefix.env, timeout=60)

    def test_two_unsigned_builds_are_the_same_bytes(self):
        again = self.make_setup(self.newer, "newer-again.exe", NEWER_VERSION,
                                env=SOURCE_DATE)
        with open(self.newer_setup, "rb") as a, open(again, "rb") as b:
            self.assertTrue(a.read() == b.read(), "the builds differ")


def main():
    global ARGS
    ARGS = test_main.options("--build", "--work")
    test_main.run()


if __name__ == "__main__":
    main()
