#!/usr/bin/env python3
"""The host built against an outside engine and app bundle, as a user hands
them over: an engine folder holding the stand-in's flutter_windows.dll, its
import library and ICU data of the user's, and an app bundle with the demo
script among its assets and an app.so of the user's. scripts/package.sh
builds the product against them in a folder of the test's own; the package
holds exactly the user's engine and bundle files beside our binaries,
nothing of the stand-in engine or the demo bundle, and the host, unpacked
from the ZIP, runs the demo script under Wine with the same replies as the
default build.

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

        cls.build = os.path.join(work, "build")
        cls.dist = os.path.join(work, "dist")
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("ORVELLA_SIGN_")}
        env.update(ORVELLA_ENGINE_DIR=cls.engine,
                   ORVELLA_APP_BUNDLE=cls.bundle)
        cls.packaged = subprocess.run(
            [os.path.join(wine_host.ROOT, "scripts", "package.sh"),
             "--build-dir", cls.build, "--dist", cls.dist],
            env=env, capture_output=True, text=True, timeout=3600)

    def setUp(self):
        self.assertEqual(self.packaged.returncode, 0,
                         self.packaged.stdout + self.packaged.stderr)

    def test_package_holds_the_users_engine_and_bundle(self):
        self.assertIn(f"package: build: {self.build} (outside engine), 16 "
                      "files to ship", self.packaged.stdout)
        unpacked = os.path.join(self.work, "unzipped")
        subprocess.run(["unzip", "-q", os.path.join(self.dist, PACKAGE +
                                                     ".zip"), "-d", unpacked],
                       check=True, timeout=120)
        shipped = file_tree(os.path.join(unpacked, "orvella"))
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
        for name, path in expected.items():
            with open(path, "rb") as f:
                self.assertEqual(shipped.pop(name), f.read(), name)
        # The rest: the executable and the plugin modules, all built here.
        with open(os.path.join(self.build, "package-info.json")) as f:
            own = json.load(f)["own_binaries"]
        self.assertEqual(sorted(shipped), sorted(own))
        self.assertNotIn("flutter_windows.dll", own)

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
        unpacked = os.path.join(self.work, "demo")
        subprocess.run(["unzip", "-q", os.path.join(self.dist, PACKAGE +
                                                     ".zip"), "-d", unpacked],
                       check=True, timeout=120)
        host = wine_host.windows_path(os.path.join(unpacked, "orvella",
                                                   "orvella.exe"))
        with Prefix(os.path.join(self.work, "prefix")) as prefix:
            demo = HostRun(prefix, host, os.path.join(self.work, "run"))
        self.assertEqual(demo.returncode, 0, demo.describe())
        self.assertEqual(demo.answers(), DEMO_ANSWERS, demo.describe())


def main():
    global ARGS
    ARGS = test_main.options("--dll", "--import-library",
                                "--demo-data", "--work")
    test_main.run()


if __name__ == "__main__":
    main()
