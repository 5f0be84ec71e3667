#!/usr/bin/env python3
"""The packages scripts/package.sh makes, used as a Windows user would, under
Wine in a private prefix: a silent MSI install puts the install folder below
Program Files\\orvella with a Start-menu shortcut and an uninstall entry; the
installed host, started from another folder, answers a short script; newer
packages replace older ones, an older one is refused; a silent uninstall
removes the program, shortcut and entry and keeps the heartbeat files. With
the per-user setup program's install beside it, each keeps a shortcut of
its own through the MSI's install, upgrades and uninstall. The
ZIP, unpacked into a fresh folder, runs the demo script. The packages'
tables are read with msitools and the ZIP with unzip, not with the code
that wrote them.

Usage: installer_test.py --build WINDOWS_BUILD_DIR --work WORK_DIR
(under scripts/with-xvfb.sh: the host needs a display).
"""
import json
import os
import shutil
import subprocess
import sys
import unittest

import test_main
import wine_host
from wine_host import DEMO_ANSWERS, HostRun, Prefix, file_tree

sys.path.insert(0, os.path.join(wine_host.ROOT, "shell", "tests"))
import pe_resources  # noqa: E402

ARGS = None
PACKAGE_PY = os.path.join(wine_host.ROOT, "packaging", "package.py")
PROGRAM_DIR = r"C:\Program Files\orvella"
EXE = PROGRAM_DIR + r"\orvella.exe"
INSTALLED_VERSION = "1.0.6.7"
NEWER_BUILD = "1.0.6.8"
NEWER_VERSION = "1.0.7.0"

CORE = "dev.flutter.pigeon.FirebaseCoreHostApi."
# initializeApp("packaged", options) with api_key "pk-api-key", app_id
# "1:42:windows:99", messaging_sender_id "42", project_id "orvella-packaged"
# and the ten other options absent: a list of 2 (0c 02), the name, then the
# options record (tag 80) as a list of 14 (0c 0e).
PACKAGED_OPTIONS = (
    "070a" "706b2d6170692d6b6579"
    "070f" "313a34323a77696e646f77733a3939"
    "0702" "3432"
    "0710" "6f7276656c6c612d7061636b61676564" + "00" * 10)
SHORT_SCRIPT = (
    f"send {CORE}initializeCore 00\n"
    f"send {CORE}initializeApp 0c02" "0708" "7061636b61676564"
    f"800c0e{PACKAGED_OPTIONS}\n"
    "close\n")
SHORT_ANSWERS = [
    # An empty registry: [[]].
    f"reply {CORE}initializeCore 0c010c00",
    # [response]: tag 81, a list of 4: the name, the options as a plain list
    # of 14, no data collection flag (00), an empty map (0d 00).
    f"reply {CORE}initializeApp 0c01" "810c04" "0708" "7061636b61676564"
    f"0c0e{PACKAGED_OPTIONS}" "00" "0d00",
]


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, check=True,
                          timeout=600, **kwargs)


def msi_table(msi, table):
    """The rows of |table| in |msi| as read by msiinfo (msitools)."""
    text = run(["msiinfo", "export", msi, table]).stdout
    return [line.split("\t") for line in text.splitlines()[3:]]


class InstallerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        work = ARGS.work
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        cls.work = work
        dist = os.path.join(work, "dist")
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("ORVELLA_SIGN_")}
        cls.package_output = run(
            [os.path.join(wine_host.ROOT, "scripts", "package.sh"),
             "--from-build", ARGS.build, "--dist", dist], env=env).stdout
        cls.msi = os.path.join(dist, "orvella-1.0.6+7-windows-x64.msi")
        cls.setup = os.path.join(dist, "orvella-1.0.6+7-windows-x64-setup.exe")
        cls.zip = os.path.join(dist, "orvella-1.0.6+7-windows-x64.zip")
        # The install folder as the build installs it, and as it ships (the
        # ZIP's content: the binaries the build made stripped).
        cls.built = os.path.join(work, "built")
        run(["cmake", "--install", ARGS.build, "--prefix", cls.built])
        run(["unzip", "-q", cls.zip, "-d", os.path.join(work, "shipped")])
        cls.install = os.path.join(work, "shipped", "orvella")
        cls.info = os.path.join(ARGS.build, "package-info.json")
        with open(cls.info) as f:
            cls.own_binaries = json.load(f)["own_binaries"]

        # The same folder as a newer build of the same version...
        cls.newer_build_msi = cls.package(cls.install, NEWER_BUILD)
        # ... and as the next version, with files of its own: app.so
        # changed, AssetManifest.json gone, NOTICE.txt new.
        cls.newer = os.path.join(work, "install-newer")
        shutil.copytree(cls.install, cls.newer)
        with open(os.path.join(cls.newer, "data", "app.so"), "w") as f:
            f.write("orvella stand-in AOT library, next version\n")
        assets = os.path.join(cls.newer, "data", "flutter_assets")
        os.remove(os.path.join(assets, "AssetManifest.json"))
        with open(os.path.join(assets, "NOTICE.txt"), "w") as f:
            f.write("next version\n")
        cls.newer_msi = cls.package(cls.newer, NEWER_VERSION)

    def assertSameFiles(self, folder, expected):
        """The files below |folder| are those below |expected|, byte for
        byte (named on a difference, without a diff of their bytes)."""
        found, wanted = file_tree(folder), file_tree(expected)
        self.assertEqual(sorted(found), sorted(wanted))
        for name, content in wanted.items():
            self.assertTrue(found[name] == content, f"{name} differs")

    @classmethod
    def package(cls, folder, version):
        msi = os.path.join(cls.work, f"orvella-{version}.msi")
        run([sys.executable, PACKAGE_PY, "msi", folder, cls.info, msi,
             "--product-version", version])
        return msi

    def test_package_script_says_each_step_and_what_it_wrote(self):
        lines = self.package_output.splitlines()
        self.assertEqual([line.split(":", 2)[1].strip() for line in lines],
                         ["build", "toolchain", "strip", "sign", "zip",
                          "symbols", "msi", "setup", "not for customers"],
                         lines)
        self.assertRegex(lines[0], r"\(stand-in engine, stand-in plugins\), "
                         r"16 files to ship$")
        self.assertRegex(lines[1], r"^package: toolchain: source date \d+ "
                         r"\(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC\); .*"
                         r"binutils-mingw-w64-x86-64 \S+, "
                         r"g\+\+-mingw-w64-x86-64-posix \S+, .*wixl \S+, "
                         r"python3 \d+\.\d+\.\d+ \(/\S+, .*\)$")
        self.assertEqual(lines[2], f"package: strip: {len(self.own_binaries)} "
                         "binaries, debug data kept apart")
        self.assertEqual(lines[3], "package: sign: unsigned (set "
                         "ORVELLA_SIGN_PKCS12 and ORVELLA_SIGN_PASSWORD to "
                         "sign)")
        symbols = self.zip.replace(".zip", "-symbols.zip")
        for line, path, tail in ((lines[4], self.zip, ")"),
                                 (lines[5], symbols, ")"),
                                 (lines[6], self.msi, ", unsigned)")):
            size = os.path.getsize(path) / 1048576
            self.assertEqual(line.split(": ", 2)[2],
                             f"{path} ({size:.1f} MiB{tail}")
        # Before, only "(stand-in engine, stand-in plugins)" on the build
        # line told that these packages are the demo's.
        self.assertEqual(lines[8], "package: not for customers: these "
                         "packages hold the stand-in engine and its demo app, "
                         "which show the host working; set ORVELLA_ENGINE_DIR "
                         "and ORVELLA_APP_BUNDLE to package your app (README: "
                         "\"Your engine and app bundle\")")

    def test_msi_declares_a_per_machine_64_bit_product(self):
        properties = dict(msi_table(self.msi, "Property"))
        with open(os.path.join(self.install, "orvella.exe"), "rb") as f:
            strings = pe_resources.PeFile(f.read()).version_record()[2]
        self.assertEqual(properties["ALLUSERS"], "1")
        self.assertEqual(properties["ProductName"], "orvella")
        self.assertEqual(properties["ProductVersion"], INSTALLED_VERSION)
        # The publisher is the executable's company, from one place.
        self.assertEqual(properties["Manufacturer"], strings["CompanyName"])
        self.assertEqual(properties["ARPPRODUCTICON"], "orvella.exe")
        # The upgrade code is the same in every version.
        self.assertEqual(properties["UpgradeCode"],
                         "{010753C2-0614-470D-B401-A6043A3018E0}")
        self.assertEqual(dict(msi_table(self.newer_msi, "Property"))[
            "UpgradeCode"], properties["UpgradeCode"])
        self.assertNotEqual(dict(msi_table(self.newer_msi, "Property"))[
            "ProductCode"], properties["ProductCode"])

        info = run(["msiinfo", "suminfo", self.msi]).stdout
        self.assertIn("Template: x64;1033", info)
        directories = {row[0]: row[1:] for row in
                       msi_table(self.msi, "Directory")}
        self.assertEqual(directories["INSTALLDIR"],
                         ["ProgramFiles64Folder", "orvella"])
        shortcut = msi_table(self.msi, "Shortcut")[0]
        self.assertEqual(shortcut[1:3], ["CommonProgramsFolder", "orvella"])
        self.assertEqual(
            [directories[d] for d in ("CommonProgramsFolder",
                                      "CommonStartMenuFolder",
                                      "CommonWindowsFolder",
                                      "CommonMicrosoftFolder")],
            [["CommonStartMenuFolder", "Programs"],
             ["CommonWindowsFolder", "Start Menu"],
             ["CommonMicrosoftFolder", "Windows"],
             ["CommonAppDataFolder", "Microsoft"]])
        self.assertEqual(msi_table(self.msi, "LaunchCondition"), [[
            "NOT NEWER_VERSION_FOUND",
            "A newer version of orvella is already installed. Uninstall it "
            "first to install version 1.0.6.7."]])

    def test_zip_unpacked_into_a_fresh_folder_runs_the_demo(self):
        unpacked = os.path.join(self.work, "unzipped")
        run(["unzip", "-q", self.zip, "-d", unpacked])
        self.assertEqual(os.listdir(unpacked), ["orvella"])
        # What the build installs, the binaries it made stripped (their
        # debug data is in the symbols archive).
        shipped = file_tree(os.path.join(unpacked, "orvella"))
        built = file_tree(self.built)
        self.assertEqual(sorted(shipped), sorted(built))
        for name, content in built.items():
            if name in self.own_binaries:
                self.assertLess(len(shipped[name]), len(content) / 2, name)
            else:
                self.assertTrue(shipped[name] == content, f"{name} differs")
        with Prefix(os.path.join(self.work, "zip-prefix")) as prefix:
            host = wine_host.windows_path(
                os.path.join(unpacked, "orvella", "orvella.exe"))
            demo = HostRun(prefix, host, os.path.join(self.work, "zip-run"))
            self.assertEqual(demo.returncode, 0, demo.describe())
            self.assertEqual(demo.answers(), DEMO_ANSWERS, demo.describe())

    def test_install_upgrade_downgrade_and_uninstall(self):
        with Prefix(os.path.join(self.work, "msi-prefix")) as prefix:
            self.prefix = prefix
            program = prefix.unix_path(PROGRAM_DIR)
            # The per-user setup program's install, with its own shortcut.
            done = prefix.wine(wine_host.windows_path(self.setup), "/S")
            self.assertEqual(done.returncode, 0)
            self.user_exe = ("C:\\users\\" + os.path.basename(os.path.dirname(
                os.path.dirname(prefix.local_app_data()))) +
                "\\AppData\\Local\\Programs\\orvella\\orvella.exe")
            self.assertEqual(self.shortcut_targets(), {"user": self.user_exe})

            self.install_package(self.msi)
            self.assertSameFiles(program, self.install)
            entry = self.uninstall_entry(INSTALLED_VERSION)
            self.assertEqual(entry["Publisher"], "orvella")
            self.check_product_icon()
            self.check_shortcut()

            run_ = HostRun(prefix, EXE, os.path.join(self.work, "elsewhere"),
                           SHORT_SCRIPT)
            self.assertEqual(run_.returncode, 0, run_.describe())
            self.assertEqual(run_.answers(), SHORT_ANSWERS, run_.describe())
            heartbeat = os.path.join(prefix.local_app_data(),
                                     "firebase-heartbeat",
                                     "heartbeats-packaged")
            with open(heartbeat, "rb") as f:
                heartbeat_bytes = f.read()

            # A new build number replaces the installed copy: Windows
            # Installer sees the same version and would otherwise add a
            # second copy.
            self.install_package(self.newer_build_msi)
            self.uninstall_entry(NEWER_BUILD)
            self.install_package(self.newer_msi)
            self.uninstall_entry(NEWER_VERSION)
            self.assertSameFiles(program, self.newer)
            self.check_shortcut()

            # The older package is refused and changes nothing.
            code, log = prefix.msiexec(
                "/i", wine_host.windows_path(self.msi),
                log=os.path.join(self.work, "downgrade.log"))
            self.assertNotEqual(code, 0, log)
            self.assertRegex(log, r"Property\(S\): NEWER_VERSION_FOUND = \{")
            self.uninstall_entry(NEWER_VERSION)
            self.assertSameFiles(program, self.newer)

            code, log = prefix.msiexec(
                "/x", wine_host.windows_path(self.newer_msi),
                log=os.path.join(self.work, "uninstall.log"))
            self.assertEqual(code, 0, log)
            self.assertFalse(os.path.exists(program))
            self.assertEqual(self.shortcut_targets(), {"user": self.user_exe})
            self.assertEqual(self.entries(), {})
            self.assertEqual(self.products(), {})
            with open(heartbeat, "rb") as f:
                self.assertEqual(f.read(), heartbeat_bytes)

    def install_package(self, msi):
        name = os.path.basename(msi)
        code, log = self.prefix.msiexec(
            "/i", wine_host.windows_path(msi),
            log=os.path.join(self.work, name + ".log"))
        self.assertEqual(code, 0, f"{name}:\n{log}")

    def entries(self):
        return {key: values for key, values in
                self.prefix.registry(wine_host.UNINSTALL_KEY).items()
                if values.get("DisplayName") == "orvella"}

    def products(self):
        return {key: values for key, values in
                self.prefix.registry(wine_host.PRODUCTS_KEY).items()
                if values.get("ProductName") == "orvella"}

    def uninstall_entry(self, version):
        """The one uninstall entry of orvella, which must show |version|."""
        entries = self.entries()
        self.assertEqual(len(entries), 1, entries)
        key, entry = entries.popitem()
        self.assertEqual(entry["DisplayVersion"], version)
        product_code = key.rsplit("\\", 1)[1]
        self.assertRegex(product_code, r"^\{[0-9A-F-]{36}\}$")
        self.assertIn(product_code, entry["UninstallString"])
        return entry

    def check_product_icon(self):
        """Add/Remove Programs shows the executable's own icon."""
        (product,) = self.products().values()
        with open(self.prefix.unix_path(product["ProductIcon"]), "rb") as f:
            icon = f.read()
        with open(os.path.join(self.install, "orvella.exe"), "rb") as f:
            self.assertEqual(icon, f.read())

    def shortcut_targets(self):
        """{"all users" or "user": the program its Start menu's orvella.lnk
        starts (one of the two installs), for each menu that holds one."""
        menus = {
            "all users": os.path.join(self.prefix.path, "drive_c",
                                      "ProgramData"),
            "user": os.path.join(os.path.dirname(
                self.prefix.local_app_data()), "Roaming"),
        }
        found = {}
        for kind, root in menus.items():
            link = os.path.join(root, "Microsoft", "Windows", "Start Menu",
                                "Programs", "orvella.lnk")
            if os.path.exists(link):
                with open(link, "rb") as f:
                    data = f.read()
                found[kind] = next((exe for exe in (EXE, self.user_exe)
                                    if exe.encode() in data or
                                    exe.encode("utf-16-le") in data), data)
        return found

    def check_shortcut(self):
        # The all-users Start menu's shortcut starts the installed program;
        # the per-user install keeps its own.
        self.assertEqual(self.shortcut_targets(),
                         {"all users": EXE, "user": self.user_exe})


def main():
    global ARGS
    ARGS = test_main.options("--build", "--work")
    test_main.run()


if __name__ == "__main__":
    main()
