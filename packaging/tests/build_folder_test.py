#!/usr/bin/env python3
"""scripts/package.sh --from-build on build folders of the probe project
(plugin_probe/: a program linked against every plugin module, installed and
described in package-info.json as the host is).

Reconfigurations: one build folder is configured in turn with the stand-in
or an outside engine, and the stand-in plugin modules, a plugins folder or
a plugin source folder whose module links a helper shared library of its
own; after each build, bin/ and the package hold exactly the binaries that
configuration names, each told by its content (the stand-ins' replies, an
embedded text, or the outside file's bytes): ours stripped, signed and with
a debug file in the symbols archive, outside ones byte for byte and
unsigned.

A build packaged as it is: a module replaced in the outside folder after
the build does not reach the package; one replaced in the build folder
stops the packaging, naming the module. A run whose MSI step fails leaves
dist/ byte for byte as it was (and no dist/ where there was none).

Usage: build_folder_test.py --dll flutter_windows.dll
           --import-library flutter_windows.dll.a --toolchain TOOLCHAIN
           --work WORK_DIR
"""
import os
import shutil
import stat
import subprocess
import sys
import unittest
import zipfile

import plugin_modules
import test_main

try:
    import pefile
except ImportError:
    sys.path.append("/usr/lib/python3/dist-packages")
    import pefile

ARGS = None
HERE = os.path.dirname(os.path.abspath(__file__))
PROBE = os.path.join(HERE, "plugin_probe")
PACKAGE_SH = os.path.join(HERE, "..", "..", "scripts", "package.sh")
PACKAGE = "orvella_plugin_probe-1.0.0+1-windows-x64"
ENGINE = "flutter_windows.dll"
ENGINE_MARKER = b"orvella plugin probe: stand-in engine"


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True,
                          timeout=600, **kwargs)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def tree(folder):
    """{relative path: bytes} of every file below |folder|."""
    found = {}
    for parent, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(parent, name)
            found[os.path.relpath(path, folder)] = read(path)
    return found


def signed(data):
    image = pefile.PE(data=data, fast_load=True)
    security = image.OPTIONAL_HEADER.DATA_DIRECTORY[
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_SECURITY"]]
    return security.Size > 0


def stripped(data):
    return pefile.PE(data=data, fast_load=True).FILE_HEADER.NumberOfSymbols == 0


class BuildFolderTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = ARGS.work
        shutil.rmtree(cls.work, ignore_errors=True)
        cls.engine, cls.bundle = plugin_modules.write_engine_folders(
            cls.work, ARGS.dll, ARGS.import_library)
        cls.rows = plugin_modules.modules()
        cls.last = cls.rows[-1][0]
        cls.plugins = os.path.join(cls.work, "plugins")
        plugin_modules.build_folder(cls.plugins, ARGS.import_library,
                                    forms=[None] * len(cls.rows))
        cls.all_but_last = os.path.join(cls.work, "plugins-but-last")
        plugin_modules.build_folder(cls.all_but_last, ARGS.import_library,
                                    cls.rows[:-1],
                                    forms=[None] * (len(cls.rows) - 1))
        cls.source = os.path.join(cls.work, "source")
        plugin_modules.write_source_folder(cls.source, *cls.rows[-1],
                                           helper=True)
        cls.helper = "lib" + plugin_modules.helper_name(cls.last) + ".dll"

        # A throwaway certificate: what is ours gets signed with it.
        key = os.path.join(cls.work, "key.pem")
        certificate = os.path.join(cls.work, "certificate.pem")
        cls.pkcs12 = os.path.join(cls.work, "signer.p12")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048",
                        "-nodes", "-keyout", key, "-out", certificate,
                        "-days", "2", "-subj", "/CN=orvella probe signer"],
                       check=True, capture_output=True, timeout=120)
        subprocess.run(["openssl", "pkcs12", "-export", "-inkey", key, "-in",
                        certificate, "-out", cls.pkcs12, "-passout",
                        "pass:probe"], check=True, capture_output=True,
                       timeout=120)
        cls.count = 0

    def new_folder(self, kind):
        self.__class__.count += 1
        return os.path.join(self.work, f"{kind}-{self.count}")

    def configure_and_build(self, build, engine, plugins, sources=""):
        outside = engine == "outside"
        configured = run([
            "cmake", "-S", PROBE, "-B", build, "-G", "Ninja",
            f"--toolchain={ARGS.toolchain}",
            f"-DORVELLA_ENGINE_DIR={self.engine if outside else ''}",
            f"-DORVELLA_APP_BUNDLE={self.bundle if outside else ''}",
            f"-DORVELLA_PLUGINS_DIR={plugins}",
            f"-DORVELLA_PLUGIN_SOURCES={sources}"])
        self.assertEqual(configured.returncode, 0,
                         configured.stdout + configured.stderr)
        built = run(["cmake", "--build", build, "-j", "2"])
        self.assertEqual(built.returncode, 0, built.stdout + built.stderr)

    def package(self, build, dist, path=None):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("ORVELLA_")}
        env.update(ORVELLA_SIGN_PKCS12=self.pkcs12,
                   ORVELLA_SIGN_PASSWORD="probe")
        if path:
            env["PATH"] = path + os.pathsep + env["PATH"]
        return run([PACKAGE_SH, "--from-build", build, "--dist", dist],
                   env=env)

    def expected_binaries(self, engine, plugins, sources):
        """{file name: (ours, test of its content)} for a configuration."""
        if engine == "outside":
            expected = {ENGINE: (False, read(ARGS.dll).__eq__)}
        else:
            expected = {ENGINE: (True, lambda d: ENGINE_MARKER in d)}
        for module, _, _ in self.rows:
            name = module + ".dll"
            if not plugins:
                reply = plugin_modules.encoded(name)
                expected[name] = (True, lambda d, r=reply: r in d)
            elif sources and module == self.last:
                reply = plugin_modules.encoded(
                    plugin_modules.user_text(module))
                expected[name] = (True, lambda d, r=reply:
                                  r in d and self.helper.encode() in d)
            else:
                expected[name] = (False,
                                  read(os.path.join(plugins, name)).__eq__)
        if sources:
            text = plugin_modules.helper_text(self.last).encode()
            expected[self.helper] = (True, lambda d: text in d)
        return expected

    def check_build_and_package(self, build, dist, expected):
        bin_dir = os.path.join(build, "bin")
        for name, (_, holds) in expected.items():
            self.assertTrue(holds(read(os.path.join(bin_dir, name))),
                            f"bin/{name} is not the one configured")
        with zipfile.ZipFile(os.path.join(dist, PACKAGE + ".zip")) as z:
            shipped = {n.split("/", 1)[1]: z.read(n) for n in z.namelist()
                       if n.endswith((".dll", ".exe"))}
        with zipfile.ZipFile(os.path.join(dist, PACKAGE +
                                          "-symbols.zip")) as z:
            debug_files = {n for n in z.namelist()
                           if "/" not in n and n.endswith(".debug")}
        self.assertEqual(sorted(shipped),
                         sorted(list(expected) + ["plugin_probe.exe"]))
        for name, (ours, holds) in expected.items():
            data = shipped[name]
            self.assertTrue(holds(data), f"{name} shipped is not the one "
                            "configured")
            self.assertEqual(signed(data), ours, f"{name} signed")
            self.assertEqual(stripped(data), ours, f"{name} stripped")
            self.assertEqual(name + ".debug" in debug_files, ours, name)

    def test_each_configuration_builds_and_ships_its_own_binaries(self):
        # Before: a copied outside module or engine stayed in bin/ when the
        # folder went back to a target that builds it, and shipped as ours.
        # Stand-ins -> plugins folder -> sources -> plugins folder ->
        # stand-ins, with the outside engine in between.
        steps = [
            # (engine, plugins folder, plugin source folders)
            ("stand-in", "", ""),
            ("outside", self.plugins, ""),
            ("outside", self.all_but_last, self.source),
            ("outside", self.plugins, ""),
            ("stand-in", "", ""),
        ]
        build = self.new_folder("reconfigured")
        for engine, plugins, sources in steps:
            with self.subTest(engine=engine, plugins=plugins,
                              sources=sources):
                self.configure_and_build(build, engine, plugins, sources)
                dist = self.new_folder("dist")
                packaged = self.package(build, dist)
                self.assertEqual(packaged.returncode, 0,
                                 packaged.stdout + packaged.stderr)
                self.check_build_and_package(
                    build, dist,
                    self.expected_binaries(engine, plugins, sources))

    def test_package_holds_the_build_as_it_is(self):
        # Before: modules were installed from their outside folder, so one
        # replaced there after the build shipped (and the package said
        # success while the executable could not start).
        plugins = self.new_folder("plugins")
        shutil.copytree(self.plugins, plugins)
        build = self.new_folder("as-it-is")
        self.configure_and_build(build, "stand-in", plugins)
        built = read(os.path.join(build, "bin", self.last + ".dll"))
        other = self.new_folder("other")
        os.makedirs(other)
        replacement = plugin_modules.build_module(
            other, self.last, "Other", "OtherRegisterWithRegistrar",
            ARGS.import_library)
        shutil.copy(replacement, plugins)

        dist = self.new_folder("dist")
        packaged = self.package(build, dist)
        self.assertEqual(packaged.returncode, 0,
                         packaged.stdout + packaged.stderr)
        with zipfile.ZipFile(os.path.join(dist, PACKAGE + ".zip")) as z:
            shipped = z.read(f"orvella_plugin_probe/{self.last}.dll")
        self.assertEqual(shipped, built)

        shutil.copy(replacement, os.path.join(build, "bin"))
        before = tree(dist)
        refused = self.package(build, dist)
        self.assertNotEqual(refused.returncode, 0, refused.stdout)
        entry = self.rows[-1][2]
        self.assertIn(f"package.py: the plugin module {self.last}.dll does "
                      f"not export {entry}, the entry point the host calls",
                      refused.stderr)
        self.assertEqual(tree(dist), before)

    def test_failed_msi_step_leaves_dist_as_it_was(self):
        # Before: the ZIP and the symbols were moved into dist/ before the
        # MSI was made, so a failed MSI step left packages of two runs.
        build = self.new_folder("msi-fails")
        self.configure_and_build(build, "outside", self.plugins)
        dist = self.new_folder("dist")
        packaged = self.package(build, dist)
        self.assertEqual(packaged.returncode, 0,
                         packaged.stdout + packaged.stderr)
        before = tree(dist)
        # The next run's packages would differ: new data in the build.
        with open(os.path.join(build, "bin", "data", "new.txt"), "w") as f:
            f.write("new\n")
        tools = self.new_folder("failing-tools")
        os.makedirs(tools)
        wixl = os.path.join(tools, "wixl")
        with open(wixl, "w") as f:
            f.write("#!/bin/sh\necho 'wixl: cannot make this package' >&2\n"
                    "exit 1\n")
        os.chmod(wixl, os.stat(wixl).st_mode | stat.S_IXUSR)
        missing = self.new_folder("dist")
        for folder, holds in ((dist, before), (missing, None)):
            with self.subTest(dist=folder):
                failed = self.package(build, folder, path=tools)
                self.assertNotEqual(failed.returncode, 0, failed.stdout)
                self.assertIn("package: msi failed; its log:", failed.stderr)
                self.assertIn("wixl: cannot make this package",
                              failed.stderr)
                self.assertIn(f"package: nothing was written to {folder}",
                              failed.stderr)
                if holds is None:
                    self.assertFalse(os.path.exists(folder))
                else:
                    self.assertEqual(tree(folder), holds)


def main():
    global ARGS
    ARGS = test_main.options("--dll", "--import-library", "--toolchain",
                             "--work")
    test_main.run()


if __name__ == "__main__":
    main()
