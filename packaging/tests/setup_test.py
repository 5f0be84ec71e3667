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
runs from the folder or when a file cannot be moved; the uninstaller leaves
the user's data and files. The cases users meet run side by side, each in
a prefix of its own: the folder written another way, another app's or the
user's folder, a relative or root /D=, a file that another program holds
open or mapped during an upgrade and an uninstall (file_holder.exe), a
newer install whose folder or uninstaller is gone, an install from a setup
program whose lists named no app id, a copy of the host running from
elsewhere, and the install's crash watcher running for a host elsewhere
(counted as a copy of the app, and waited for a moment once its host
ends). Two unsigned builds are the same bytes, and the interactive
installer's first page is dumped to a PNG under Xvfb.

Usage: setup_test.py --build WINDOWS_BUILD_DIR --work WORK_DIR
                     --holder FILE_HOLDER_EXE
(under scripts/with-xvfb.sh: the host and the wizard need a display).
"""
import concurrent.futures
import contextlib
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
from crash_test import watchers_running  # noqa: E402

ARGS = None
PACKAGE_PY = os.path.join(wine_host.ROOT, "packaging", "package.py")
BASE = "orvella-1.0.6+7-windows-x64"
APP_ID = "orvella-146A40A0-097A-4B6A-9340-970D3941993B"
KEY = ("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
       + APP_ID)
NEWER_VERSION = "1.0.7.0"
# Exit codes of the setup program and the uninstaller.
FAILED, RUNNING, NEWER_INSTALLED, REFUSED, LEFT_BEHIND = 2, 3, 4, 5, 6
# The first line of the file list of an install of this app.
LIST_HEADER = "|app-id " + APP_ID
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

        # The next version of the same folder: app.so and the engine
        # library changed, AssetManifest.json gone, NOTICE.txt new in a
        # folder of its own.
        cls.newer = os.path.join(work, "install-newer")
        shutil.copytree(cls.install, cls.newer)
        with open(os.path.join(cls.newer, "data", "app.so"), "w") as f:
            f.write("orvella stand-in AOT library, next version\n")
        with open(os.path.join(cls.newer, "flutter_windows.dll"), "ab") as f:
            f.write(b"next version")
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
        # case_chosen_folder_...).
        checked = verify(self.flipped, self.certificate)
        self.assertNotEqual(checked.returncode, 0)
        self.assertNotIn("Signature verification: ok", checked.stdout)

    def case_install_upgrade_refusals_and_uninstall(self, prefix):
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
            # Shown as the app writes its version; compared by numbers.
            "DisplayVersion": "1.0.6+7",
            "ProductVersion": "1.0.6.7",
            "VersionMajor": "0x1",
            "VersionMinor": "0x0",
            "Publisher": "orvella",
            "DisplayIcon": location + "\\orvella.exe,0",
            "InstallLocation": location,
            "UninstallString": f'"{location}\\uninstall.exe"',
            "QuietUninstallString": f'"{location}\\uninstall.exe" /S',
            "EstimatedSize": hex(size_kb // 1024 + 1),
            "NoModify": "0x1",
            "NoRepair": "0x1",
        })
        # The file list names whose install the folder holds.
        with open(os.path.join(program, "installed-files.txt"),
                  "rb") as f:
            listed = f.read().decode("utf-16-le").split("\r\n")
        self.assertEqual(listed[0], LIST_HEADER)
        self.assertEqual(sorted(listed[1:-1]), sorted(
            name.replace("/", "\\") for name in
            list(file_tree(self.install)) + OWN_FILES))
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
        self.assertEqual(self.entry(prefix)["ProductVersion"],
                         NEWER_VERSION)
        self.assertEqual(self.entry(prefix)["DisplayVersion"], "1.0.7+0")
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
        self.assertEqual(self.entry(prefix)["ProductVersion"],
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
        refuse with their code and leave every file as it was, the folder
        written as given or another way."""
        with self.running_host(prefix, location + "\\orvella.exe",
                               os.path.join(self.work, "running")):
            before = file_tree(program)
            done = prefix.wine(wine_host.windows_path(self.newer_setup), "/S")
            self.assertEqual(done.returncode, RUNNING)
            self.assertEqual(file_tree(program), before)
            spelled = location.replace("\\Programs\\", "\\programs\\.\\")
            done = prefix.wine(wine_host.windows_path(self.newer_setup), "/S",
                               "/D=" + spelled.upper() + "\\")
            self.assertEqual(done.returncode, RUNNING)
            self.assertEqual(file_tree(program), before)
            # In place (_?=), the uninstaller's exit code reaches its caller.
            done = prefix.wine(location + "\\uninstall.exe", "/S",
                               "_?=" + location)
            self.assertEqual(done.returncode, RUNNING)
            self.assertEqual(file_tree(program), before)
            self.assertNotEqual(self.entry(prefix), {})

    @contextlib.contextmanager
    def running_host(self, prefix, exe, cwd):
        """The host |exe| (a Windows path) running in |prefix| from |cwd|
        until the block ends, once it has answered a request; then it is
        killed, with the prefix's Wine server."""
        os.makedirs(cwd)
        transcript = os.path.join(cwd, "transcript.txt")
        script = os.path.join(cwd, "script.txt")
        with open(script, "w") as f:
            f.write("send dev.flutter.pigeon.FirebaseCoreHostApi."
                    "initializeCore 00\nwait 120000\nclose\n")
        env = {**prefix.env,
               "ORVELLA_ENGINE_TRANSCRIPT": wine_host.windows_path(transcript),
               "ORVELLA_ENGINE_SCRIPT": wine_host.windows_path(script)}
        with open(os.path.join(cwd, "stderr"), "w+") as errors:
            host = subprocess.Popen(["wine", exe], cwd=cwd, env=env,
                                    stdout=subprocess.DEVNULL, stderr=errors)
            try:
                deadline = time.monotonic() + 120
                while "reply" not in self.text_of(transcript):
                    if host.poll() is not None:
                        errors.seek(0)
                        self.fail(f"the host ended ({host.returncode}):\n"
                                  f"{errors.read()}")
                    self.assertLess(time.monotonic(), deadline)
                    time.sleep(0.2)
                yield
            finally:
                host.kill()
                host.wait(timeout=60)
                subprocess.run(["wineserver", "-k"], env=prefix.env,
                               timeout=60)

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
            version = self.entry(prefix)["ProductVersion"]
            code = self.start(prefix, wine_host.windows_path(
                self.newer_setup), "/S")
            self.assertEqual(code, FAILED)
            self.assertEqual(file_tree(program), before)
            self.assertEqual(self.entry(prefix)["ProductVersion"], version)
            self.assertFalse(os.path.exists(os.path.join(program,
                                                         ".setup-backup")))
        finally:
            subprocess.run(["chattr", "-i", locked], check=True)

    def case_chosen_folder_with_a_space_keeps_the_users_own_file(
            self, prefix):
        # A flipped byte: the setup program installs nothing.
        self.start(prefix, wine_host.windows_path(self.flipped), "/S")
        self.assertFalse(os.path.exists(self.program_dir(prefix)))
        self.assertEqual(self.entry(prefix), {})

        chosen = "C:\\Users Own\\My Apps"
        folder = prefix.unix_path(chosen)
        os.makedirs(folder)
        notes = os.path.join(folder, "notes.txt")
        with open(notes, "w") as f:
            f.write("the user's own\n")
        # A folder of the user's own files is not setup's to fill.
        self.assertEqual(self.install_to(prefix, chosen), REFUSED)
        self.assertEqual(file_tree(folder), {
            "notes.txt": b"the user's own\n"})
        self.assertEqual(self.entry(prefix), {})

        os.remove(notes)
        self.assertEqual(self.install_to(prefix, chosen), 0)
        self.assertEqual(self.entry(prefix)["InstallLocation"], chosen)
        self.assertInstalled(folder, self.install)
        self.assertFalse(os.path.exists(self.program_dir(prefix)))
        # Once it is the app's folder, the user's file in it stays
        # through a reinstall (the folder written another way) and the
        # uninstall.
        with open(notes, "w") as f:
            f.write("the user's own\n")
        self.assertEqual(self.install_to(prefix, chosen.lower() + "\\"), 0)
        self.assertEqual(self.entry(prefix)["InstallLocation"], chosen)
        found = file_tree(folder)
        self.assertEqual(found.pop("notes.txt"), b"the user's own\n")
        self.assertEqual(sorted(found), sorted(
            list(file_tree(self.install)) + OWN_FILES))

        self.start(prefix, chosen + "\\uninstall.exe", "/S", settle=True)
        self.assertEqual(os.listdir(folder), ["notes.txt"])
        self.assertEqual(self.entry(prefix), {})

        self.check_first_page(prefix)

    def install_to(self, prefix, folder):
        """Runs the setup program silently with /D=|folder|; its exit code.
        /D= comes last and unquoted; wine would quote an argument with a
        space, so the command goes through a batch file."""
        batch = os.path.join(prefix.path, "install-to-folder.bat")
        with open(batch, "w", newline="\r\n") as f:
            f.write(f'@"{wine_host.windows_path(self.setup)}" /S '
                    f"/D={folder}\n@exit /b %errorlevel%\n")
        return self.start(prefix, "cmd", "/c", wine_host.windows_path(batch))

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

    def test_installs_as_users_meet_them(self):
        """Each case in a prefix (and so with a Wine server) of its own,
        four at a time, the longest first."""
        cases = [self.case_install_upgrade_refusals_and_uninstall,
                 self.case_chosen_folder_with_a_space_keeps_the_users_own_file,
                 self.case_same_folder_written_another_way,
                 self.case_folders_that_are_not_its_own,
                 self.case_relative_and_root_folders,
                 self.case_mapped_library_during_an_upgrade,
                 self.case_newer_install_whose_folder_is_gone,
                 self.case_uninstall_with_files_held,
                 self.case_list_of_an_earlier_setup_program,
                 self.case_run_after_a_killed_one,
                 self.case_copy_running_from_elsewhere,
                 self.case_crash_watcher_running_alone]

        def run_case(case):
            with Prefix(os.path.join(self.work, case.__name__)) as prefix:
                case(prefix)

        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            futures = {case.__name__: pool.submit(run_case, case)
                       for case in cases}
        for name, future in futures.items():
            with self.subTest(name):
                future.result()

    def setup_run(self, prefix, setup, *args):
        return self.start(prefix, wine_host.windows_path(setup), "/S", *args)

    def uninstall_in_place(self, prefix, folder):
        """The uninstaller of |folder| (a Windows path), run in place so that
        its exit code reaches its caller."""
        return self.start(prefix, folder + "\\uninstall.exe", "/S",
                          "_?=" + folder)

    @contextlib.contextmanager
    def holding(self, prefix, how, path):
        """|path| held by another program ("open" or "map", see
        file_holder.cc) until the block ends."""
        holder = subprocess.Popen(
            ["wine", ARGS.holder, how, wine_host.windows_path(path)],
            env=prefix.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        try:
            self.assertEqual(holder.stdout.readline().strip(), b"ready")
            yield
        finally:
            holder.stdin.close()
            holder.stdout.close()
            self.assertEqual(holder.wait(timeout=120), 0)

    def assertShortcut(self, prefix, folder):
        with open(self.shortcut(prefix), "rb") as f:
            link = f.read()
        target = folder + "\\orvella.exe"
        self.assertTrue(target.encode("utf-16-le") in link or
                        target.encode() in link, link)

    def case_same_folder_written_another_way(self, prefix):
        """Each other spelling of the installed folder is a reinstall into
        it: every file stays, and the entry names the folder as it is."""
        folder = "C:\\Apps\\orvella-app"
        program = prefix.unix_path(folder)
        self.assertEqual(self.setup_run(prefix, self.setup, "/D=" + folder), 0)
        short = prefix.wine("winepath", "-s", folder).stdout.decode().strip()
        self.assertRegex(short, r"^C:\\Apps\\[^\\]{1,8}$")
        self.assertIn("~", short)
        for spelling in ("C:\\Apps\\.\\orvella-app", "c:\\APPS\\ORVELLA-APP\\",
                         "C:\\Apps\\x\\..\\orvella-app", short):
            code = self.setup_run(prefix, self.setup, "/D=" + spelling)
            self.assertEqual(code, 0, spelling)
            self.assertInstalled(program, self.install)
            entry = self.entry(prefix)
            self.assertEqual(entry["InstallLocation"], folder, spelling)
            self.assertEqual(entry["UninstallString"],
                             f'"{folder}\\uninstall.exe"')
            self.assertShortcut(prefix, folder)

    def case_folders_that_are_not_its_own(self, prefix):
        """Another app's folder (one made by a setup program like this one
        among them), a folder of the user's and a file are refused before a
        file is touched."""
        other = prefix.unix_path("C:\\Apps\\other")
        for name in ("other.exe", "flutter_windows.dll", "data/app.so",
                     "data/icudtl.dat"):
            os.makedirs(os.path.dirname(os.path.join(other, name)),
                        exist_ok=True)
            with open(os.path.join(other, name), "wb") as f:
                f.write(b"the other app's " + name.encode())
        sibling = prefix.unix_path("C:\\Apps\\sibling")
        shutil.copytree(self.install, sibling)
        with open(os.path.join(sibling, "installed-files.txt"), "wb") as f:
            f.write("|app-id sibling-0000\r\norvella.exe\r\n".encode(
                "utf-16-le"))
        user = prefix.unix_path("C:\\Apps\\mine")
        os.makedirs(os.path.join(user, "empty folder"))
        with open(prefix.unix_path("C:\\Apps\\a file"), "w") as f:
            f.write("a file\n")
        drive = os.path.join(prefix.path, "drive_c")
        before = file_tree(drive)
        for folder in ("C:\\Apps\\other", "C:\\Apps\\sibling",
                       "C:\\Apps\\mine", "C:\\Apps\\other\\data"):
            self.assertEqual(self.setup_run(prefix, self.setup,
                                            "/D=" + folder), REFUSED, folder)
        self.assertEqual(self.install_to(prefix, "C:\\Apps\\a file"), REFUSED)
        self.assertEqual(file_tree(drive), before)
        self.assertTrue(os.path.isdir(os.path.join(user, "empty folder")))
        self.assertEqual(self.entry(prefix), {})
        self.assertFalse(os.path.exists(self.shortcut(prefix)))

    def case_relative_and_root_folders(self, prefix):
        """A relative /D= or a drive is refused, never taken for the
        default folder."""
        drive = os.path.join(prefix.path, "drive_c")
        before = file_tree(drive)
        for folder in ("Apps\\orvella", "orvella", "C:\\", "C:", "C:\\.",
                       "C:\\Apps\\..", "\\Apps\\orvella",
                       "\\\\server\\share"):
            code = self.setup_run(prefix, self.setup, "/D=" + folder)
            self.assertEqual(code, REFUSED, folder)
        self.assertEqual(file_tree(drive), before)
        self.assertFalse(os.path.exists(self.program_dir(prefix)))
        self.assertEqual(self.entry(prefix), {})

    def case_mapped_library_during_an_upgrade(self, prefix):
        """An upgrade while another program maps the engine library: the
        old library could be moved aside but not deleted. The new version
        is whole, the old library is left in the backup and reported; a
        later run never puts it back, and deletes it once it is free."""
        program = self.program_dir(prefix)
        backup = os.path.join(program, ".setup-backup")
        self.assertEqual(self.setup_run(prefix, self.setup), 0)
        old_library = os.path.join(self.install, "flutter_windows.dll")
        with open(old_library, "rb") as f:
            old = f.read()
        with self.holding(prefix, "map",
                          os.path.join(program, "flutter_windows.dll")):
            self.assertEqual(self.setup_run(prefix, self.newer_setup),
                             LEFT_BEHIND)
            self.assertInstalledBesideBackup(program, self.newer)
            self.assertEqual(file_tree(backup),
                             {"1/flutter_windows.dll": old})
            self.assertEqual(self.entry(prefix)["ProductVersion"],
                             NEWER_VERSION)
            # The next run, with another file open so that it fails: it
            # puts back only what it moved itself.
            with self.holding(prefix, "open",
                              os.path.join(program, "data", "app.so")):
                self.assertEqual(self.setup_run(prefix, self.newer_setup),
                                 FAILED)
            self.assertInstalledBesideBackup(program, self.newer)
            self.assertEqual(file_tree(backup),
                             {"1/flutter_windows.dll": old})
            self.assertEqual(self.setup_run(prefix, self.newer_setup),
                             LEFT_BEHIND)
            self.assertInstalledBesideBackup(program, self.newer)
        self.assertEqual(self.setup_run(prefix, self.newer_setup), 0)
        self.assertInstalled(program, self.newer)
        self.assertEqual(self.entry(prefix)["ProductVersion"], NEWER_VERSION)

    def assertInstalledBesideBackup(self, folder, expected):
        found = {name: content for name, content in file_tree(folder).items()
                 if not name.startswith(".setup-backup" + os.sep)}
        wanted = file_tree(expected)
        self.assertEqual(sorted(found), sorted(list(wanted) + OWN_FILES))
        for name, content in wanted.items():
            self.assertTrue(found[name] == content, f"{name} differs")

    def case_newer_install_whose_folder_is_gone(self, prefix):
        """A newer install whose folder, or only its uninstaller, was deleted
        by hand counts as none: an older version installs and its entry
        replaces the newer one's."""
        program = self.program_dir(prefix)
        for gone in (program, os.path.join(program, "uninstall.exe")):
            self.assertEqual(self.setup_run(prefix, self.newer_setup), 0)
            if os.path.isdir(gone):
                shutil.rmtree(gone)
            else:
                os.remove(gone)
            self.assertEqual(self.setup_run(prefix, self.setup), 0, gone)
            self.assertInstalled(program, self.install)
            entry = self.entry(prefix)
            self.assertEqual((entry["DisplayVersion"],
                              entry["ProductVersion"]), ("1.0.6+7", "1.0.6.7"))
            shutil.rmtree(program)

    def case_uninstall_with_files_held(self, prefix):
        """A file held open: nothing is removed, the entry and the shortcut
        stay (exit code 2). A library held mapped: the rest goes, the entry,
        the uninstaller and its list stay (exit code 6) until an uninstall
        after it is free removes the rest."""
        self.assertEqual(self.setup_run(prefix, self.setup), 0)
        program = self.program_dir(prefix)
        location = self.entry(prefix)["InstallLocation"]
        before = file_tree(program)
        with self.holding(prefix, "open",
                          os.path.join(program, "data", "icudtl.dat")):
            self.assertEqual(self.uninstall_in_place(prefix, location), FAILED)
        self.assertEqual(file_tree(program), before)
        self.assertNotEqual(self.entry(prefix), {})
        self.assertShortcut(prefix, location)
        with open(os.path.join(self.install, "flutter_windows.dll"),
                  "rb") as f:
            library = f.read()
        with self.holding(prefix, "map",
                          os.path.join(program, "flutter_windows.dll")):
            self.assertEqual(self.uninstall_in_place(prefix, location),
                             LEFT_BEHIND)
            left = file_tree(program)
            self.assertEqual(sorted(left), sorted(
                [os.path.join(".setup-backup", "1", "flutter_windows.dll")] +
                OWN_FILES))
            self.assertTrue(left[os.path.join(
                ".setup-backup", "1", "flutter_windows.dll")] == library)
            self.assertEqual(self.entry(prefix)["InstallLocation"], location)
            self.assertFalse(os.path.exists(self.shortcut(prefix)))
        self.start(prefix, location + "\\uninstall.exe", "/S", settle=True)
        self.assertFalse(os.path.exists(program))
        self.assertEqual(self.entry(prefix), {})

    def case_list_of_an_earlier_setup_program(self, prefix):
        """An install by a setup program whose file list named no app id is
        the app's own in the folder its entry records, and nowhere else."""
        program = self.program_dir(prefix)
        self.assertEqual(self.setup_run(prefix, self.setup), 0)
        listed = os.path.join(program, "installed-files.txt")
        with open(listed, "rb") as f:
            lines = f.read().decode("utf-16-le").split("\r\n")
        earlier = "\r\n".join(lines[1:]).encode("utf-16-le")
        with open(listed, "wb") as f:
            f.write(earlier)
        elsewhere = prefix.unix_path("C:\\Apps\\copied")
        shutil.copytree(program, elsewhere)
        self.assertEqual(self.setup_run(prefix, self.newer_setup,
                                        "/D=C:\\Apps\\copied"), REFUSED)
        with open(os.path.join(elsewhere, "installed-files.txt"), "rb") as f:
            self.assertTrue(f.read() == earlier)
        self.assertEqual(self.setup_run(prefix, self.newer_setup), 0)
        self.assertInstalled(program, self.newer)

    def case_run_after_a_killed_one(self, prefix):
        """An upgrade killed while it wrote (its backup still marked as
        pending): the next run deletes what it wrote (its file list first)
        and puts back what it moved aside before anything else, so that no
        file of it stays."""
        self.assertEqual(self.setup_run(prefix, self.setup), 0)
        program = self.program_dir(prefix)
        run = os.path.join(program, ".setup-backup", "1")
        os.makedirs(run)
        for name in os.listdir(program):
            if name != ".setup-backup":
                os.rename(os.path.join(program, name),
                          os.path.join(run, name))
        with open(run + ".pending", "wb") as f:
            f.write("writing\r\n".encode("utf-16-le"))
        newer_list = os.path.join(self.work, "newer-files",
                                  "installed-files.txt")
        for name in ("installed-files.txt", "data/app.so",
                     "data/notices/NOTICE.txt"):
            os.makedirs(os.path.dirname(os.path.join(program, name)),
                        exist_ok=True)
            shutil.copy(newer_list if name == "installed-files.txt" else
                        os.path.join(self.newer, name),
                        os.path.join(program, name))
        self.assertEqual(self.setup_run(prefix, self.setup), 0)
        self.assertInstalled(program, self.install)
        self.assertEqual(self.entry(prefix)["ProductVersion"], "1.0.6.7")

    def case_copy_running_from_elsewhere(self, prefix):
        """A copy of the host running from another folder (the unzipped
        package) leaves the install alone: setup installs and upgrades."""
        program = self.program_dir(prefix)
        with self.running_host(prefix, wine_host.windows_path(
                os.path.join(self.install, "orvella.exe")),
                os.path.join(self.work, "running-elsewhere")):
            self.assertEqual(self.setup_run(prefix, self.setup), 0)
            self.assertInstalled(program, self.install)
            self.assertEqual(self.setup_run(prefix, self.newer_setup), 0)
            self.assertInstalled(program, self.newer)

    def case_crash_watcher_running_alone(self, prefix):
        """The install's crash watcher, started for a host elsewhere (a
        program linked like the host, shell/tests/crash_probe.cc, told to
        start the watcher of the install folder), is a running copy: setup
        refuses while it runs. Once that host is killed the watcher ends a
        moment after it, which setup waits for: it installs."""
        program = self.program_dir(prefix)
        self.assertEqual(self.setup_run(prefix, self.setup), 0)
        drive = os.path.join(prefix.path, "drive_c")
        probe_dir = os.path.join(drive, "probe")
        os.makedirs(probe_dir)
        shutil.copy(os.path.join(ARGS.build, "bin", "orvella_crash_probe.exe"),
                    probe_dir)
        below = os.path.relpath(program, drive).replace("/", "\\")
        watcher = "..\\" + below + "\\orvella_crash_watcher.exe"
        probe = subprocess.Popen(
            ["wine", "C:\\probe\\orvella_crash_probe.exe", "probe-setup",
             "wait", "--watcher", watcher], env=prefix.env,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            # A liveness bound, not a timing check.
            for _ in range(600):
                if watchers_running(prefix.path):
                    break
                time.sleep(0.1)
            self.assertNotEqual(watchers_running(prefix.path), [])
            before = file_tree(program)
            refused = prefix.wine(wine_host.windows_path(self.newer_setup),
                                  "/S")
            self.assertEqual(refused.returncode, RUNNING)
            self.assertEqual(file_tree(program), before)
        finally:
            probe.kill()
            probe.wait(timeout=60)
        self.assertEqual(self.setup_run(prefix, self.newer_setup), 0)
        self.assertInstalled(program, self.newer)

    def test_two_unsigned_builds_are_the_same_bytes(self):
        again = self.make_setup(self.newer, "newer-again.exe", NEWER_VERSION,
                                env=SOURCE_DATE)
        with open(self.newer_setup, "rb") as a, open(again, "rb") as b:
            self.assertTrue(a.read() == b.read(), "the builds differ")


def main():
    global ARGS
    ARGS = test_main.options("--build", "--work", "--holder")
    test_main.run()


if __name__ == "__main__":
    main()
