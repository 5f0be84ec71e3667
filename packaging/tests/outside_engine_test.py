#!/usr/bin/env python3
"""The host built against an outside engine, app bundle and plugin modules,
as a user hands them over: an engine folder holding the stand-in's
flutter_windows.dll, its import library and ICU data of the user's; an app
bundle with the demo script among its assets and an app.so of the user's;
a plugins folder with every plugin module but the last, small C modules of
the test's own (plugin_modules.py) with their import libraries in every
accepted form or none; and the last module as a plugin source folder.
scripts/package.sh builds the product against them in a folder of the
test's own. The build folder, the ZIP and the MSI hold exactly the user's
engine, bundle and prebuilt modules, byte for byte, beside the binaries
built here, nothing of the stand-in engine, the stand-in plugin modules or
the demo bundle; the host, unpacked from the ZIP, runs the demo script under
Wine with the same replies as the default build, and every plugin channel
answers with the user's module's text. Packaged again with --build-dir and
none of the variables set, the folder keeps its configuration; with another
engine set, the packaging refuses, naming both.

Usage: outside_engine_test.py --dll flutter_windows.dll
           --import-library flutter_windows.dll.a --demo-data SHELL_DATA_DIR
           --work WORK_DIR
(under scripts/with-xvfb.sh: the host needs a display).
"""
import json
import os
import re
import shutil
import subprocess
import unittest

import plugin_modules
import test_main
import wine_host
from wine_host import DEMO_ANSWERS, HostRun, Prefix, file_tree

ARGS = None
PACKAGE = "orvella-1.0.6+7-windows-x64"
# Tests that drive the stand-in engine's test controls: not in this build.
STANDIN_TESTS = ["standin_engine_test", "standin_engine_script_test",
                 "embedding_messenger_test", "embedding_engine_test",
                 "core_plugin_test", "shell_flutter_window_test",
                 "shell_e2e_test", "packaging_outside_engine_test"]


class OutsideEngineTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        work = ARGS.work
        shutil.rmtree(work, ignore_errors=True)
        cls.work = work
        cls.engine = os.path.join(work, "engine")
        cls.bundle = os.path.join(work, "bundle")
        assets = os.path.join(cls.bundle, "flutter_assets")
        os.makedirs(cls.engine)
        os.makedirs(os.path.join(assets, "assets"))
        shutil.copy(ARGS.dll, cls.engine)
        shutil.copy(ARGS.import_library, cls.engine)
        files = {
            os.path.join(cls.engine, "icudtl.dat"): "ICU data of the user\n",
            os.path.join(cls.bundle, "app.so"): "the user's app\n",
            os.path.join(assets, "AssetManifest.json"):
                '{"assets/user.txt":["assets/user.txt"]}',
            os.path.join(assets, "assets", "user.txt"): "an asset\n",
        }
        for path, text in files.items():
            with open(path, "w") as f:
                f.write(text)
        shutil.copy(os.path.join(ARGS.demo_data, "flutter_assets",
                                 "script.txt"), assets)

        # Every module but the last prebuilt, the last from source.
        rows = plugin_modules.modules()
        cls.plugins = os.path.join(work, "plugins")
        cls.prebuilt = plugin_modules.build_folder(cls.plugins,
                                                   ARGS.import_library,
                                                   rows[:-1])
        cls.source_module = rows[-1][0]
        cls.plugin_source = os.path.join(work, "plugin-source")
        plugin_modules.write_source_folder(cls.plugin_source, *rows[-1])

        cls.build = os.path.join(work, "build")
        cls.dist = os.path.join(work, "dist")
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("ORVELLA_SIGN_")}
        env.update(ORVELLA_ENGINE_DIR=cls.engine,
                   ORVELLA_APP_BUNDLE=cls.bundle,
                   ORVELLA_PLUGINS_DIR=cls.plugins,
                   ORVELLA_PLUGIN_SOURCES=cls.plugin_source)
        cls.packaged = subprocess.run(
            [os.path.join(wine_host.ROOT, "scripts", "package.sh"),
             "--build-dir", cls.build, "--dist", cls.dist],
            env=env, capture_output=True, text=True, timeout=3600)

    def setUp(self):
        self.assertEqual(self.packaged.returncode, 0,
                         self.packaged.stdout + self.packaged.stderr)

    def unzip(self, folder):
        unpacked = os.path.join(self.work, folder)
        shutil.rmtree(unpacked, ignore_errors=True)
        subprocess.run(["unzip", "-q", os.path.join(self.dist, PACKAGE +
                                                     ".zip"), "-d", unpacked],
                       check=True, timeout=120)
        return os.path.join(unpacked, "orvella")

    def test_package_holds_the_users_engine_bundle_and_modules(self):
        self.assertIn(f"package: build: {self.build} (outside engine, "
                      f"plugins from {self.plugins} and from sources), 17 "
                      "files to ship", self.packaged.stdout)
        shipped = file_tree(self.unzip("unzipped"))
        expected = {
            "flutter_windows.dll": os.path.join(self.engine,
                                                "flutter_windows.dll"),
            "data/icudtl.dat": os.path.join(self.engine, "icudtl.dat"),
            "data/app.so": os.path.join(self.bundle, "app.so"),
        }
        for relative in file_tree(os.path.join(self.bundle,
                                               "flutter_assets")):
            expected["data/flutter_assets/" + relative] = os.path.join(
                self.bundle, "flutter_assets", relative)
        for module, path in self.prebuilt.items():
            expected[module + ".dll"] = path
        for name, path in expected.items():
            with open(path, "rb") as f:
                self.assertEqual(shipped.pop(name), f.read(), name)
        # The rest: the executable, the crash watcher and the module built
        # from source.
        with open(os.path.join(self.build, "package-info.json")) as f:
            info = json.load(f)
        self.assertEqual(sorted(shipped), sorted(info["own_binaries"]))
        self.assertEqual(sorted(info["own_binaries"]),
                         ["orvella.exe", "orvella_crash_watcher.exe",
                          self.source_module + ".dll"])
        self.assertEqual(sorted(info["outside_binaries"]),
                         sorted(["flutter_windows.dll"] +
                                [m + ".dll" for m in self.prebuilt]))
        self.assertIn(plugin_modules.encoded(
            plugin_modules.user_text(self.source_module)),
            shipped[self.source_module + ".dll"])

    def test_build_dir_keeps_the_folders_configuration(self):
        # Before: --build-dir passed the four variables, empty when unset,
        # and so packaged a configured folder with the stand-in engine.
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("ORVELLA_")}
        package_sh = os.path.join(wine_host.ROOT, "scripts", "package.sh")
        dist = os.path.join(self.work, "dist-as-configured")
        again = subprocess.run([package_sh, "--build-dir", self.build,
                                "--dist", dist], env=env,
                               capture_output=True, text=True, timeout=1800)
        self.assertEqual(again.returncode, 0, again.stdout + again.stderr)
        self.assertIn(f"package: build: {self.build} (outside engine, "
                      f"plugins from {self.plugins} and from sources)",
                      again.stdout)
        unpacked = os.path.join(self.work, "unzipped-as-configured")
        shutil.rmtree(unpacked, ignore_errors=True)
        subprocess.run(["unzip", "-q", os.path.join(dist, PACKAGE + ".zip"),
                        "-d", unpacked], check=True, timeout=120)
        shipped = file_tree(os.path.join(unpacked, "orvella"))
        for name, path in (
                ("flutter_windows.dll", os.path.join(self.engine,
                                                     "flutter_windows.dll")),
                ("data/app.so", os.path.join(self.bundle, "app.so"))):
            with open(path, "rb") as f:
                self.assertEqual(shipped[name], f.read(), name)

        other = os.path.join(self.work, "other-engine")
        refused = subprocess.run(
            [package_sh, "--build-dir", self.build, "--dist", dist],
            env={**env, "ORVELLA_ENGINE_DIR": other}, capture_output=True,
            text=True, timeout=600)
        self.assertEqual(refused.returncode, 1, refused.stdout)
        self.assertIn(f"package: build failed: {self.build} is configured "
                      f"with ORVELLA_ENGINE_DIR={self.engine}, the "
                      f"environment sets ORVELLA_ENGINE_DIR={other};",
                      refused.stderr)

    def test_msi_holds_what_the_zip_holds(self):
        extracted = os.path.join(self.work, "msi-files")
        shutil.rmtree(extracted, ignore_errors=True)
        os.makedirs(extracted)
        subprocess.run(["msiextract", "-C", extracted,
                        os.path.join(self.dist, PACKAGE + ".msi")],
                       check=True, capture_output=True, timeout=120)
        self.assertEqual(file_tree(os.path.join(extracted, "orvella")),
                         file_tree(self.unzip("unzipped-for-msi")))

    def test_build_folder_holds_the_users_modules_and_no_standin(self):
        bin_dir = os.path.join(self.build, "bin")
        for module, path in self.prebuilt.items():
            with open(path, "rb") as f, \
                    open(os.path.join(bin_dir, module + ".dll"), "rb") as g:
                self.assertEqual(g.read(), f.read(), module)
        self.assertTrue(os.path.isfile(os.path.join(
            bin_dir, self.source_module + ".dll")))
        standin_objects = [
            os.path.join(parent, name)
            for parent, _, names in os.walk(self.build) for name in names
            if name.startswith("plugin_standin")]
        self.assertEqual(standin_objects, [])

    def test_tests_of_the_standin_engine_are_left_out(self):
        listed = subprocess.run(["ctest", "-N", "--test-dir", self.build],
                                capture_output=True, text=True, check=True,
                                timeout=120).stdout
        names = set(re.findall(r"^\s*Test\s+#\d+: (\S+)$", listed,
                               re.MULTILINE))
        self.assertIn("embedding_codec_test", names)
        self.assertIn("shell_resources_test", names)
        self.assertEqual(names & set(STANDIN_TESTS), set())
        self.assertFalse(os.path.exists(os.path.join(self.build, "standin",
                                                     "engine")))

    def test_host_runs_the_demo_with_the_default_replies(self):
        host = wine_host.windows_path(os.path.join(self.unzip("demo"),
                                                   "orvella.exe"))
        with Prefix(os.path.join(self.work, "prefix")) as prefix:
            demo = HostRun(prefix, host, os.path.join(self.work, "run"))
        self.assertEqual(demo.returncode, 0, demo.describe())
        self.assertEqual(demo.answers(), DEMO_ANSWERS, demo.describe())

    def test_every_plugin_channel_answers_with_the_users_module(self):
        host = wine_host.windows_path(os.path.join(self.unzip("channels"),
                                                   "orvella.exe"))
        rows = plugin_modules.modules()
        script = "".join(f"send {registrar} 00\n"
                         for _, registrar, _ in rows) + "wait 200\nclose\n"
        with Prefix(os.path.join(self.work, "channels-prefix")) as prefix:
            run = HostRun(prefix, host, os.path.join(self.work,
                                                     "channels-run"), script)
        self.assertEqual(run.returncode, 0, run.describe())
        self.assertEqual(run.answers(), [
            f"reply {registrar} " +
            plugin_modules.encoded(plugin_modules.user_text(module)).hex()
            for module, registrar, _ in rows], run.describe())


def main():
    global ARGS
    ARGS = test_main.options("--dll", "--import-library",
                                "--demo-data", "--work")
    test_main.run()


if __name__ == "__main__":
    main()
