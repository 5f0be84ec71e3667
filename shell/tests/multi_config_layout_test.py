#!/usr/bin/env python3
"""Checks that a multi-config build (Ninja Multi-Config, as Visual Studio)
puts everything the host needs in one folder per configuration: the
executable, the engine library, the plugin modules and data/.

Configures this source tree into a scratch folder with the given toolchain
(tests off), asks CMake's file API where each configuration's binaries go,
copies data/ for Debug and Release and compares. Nothing is compiled.

Usage: multi_config_layout_test.py --source DIR --work DIR --cmake CMAKE
                                   --toolchain FILE
"""
import argparse
import filecmp
import glob
import json
import os
import shutil
import subprocess
import sys
import unittest

ARGS = None
CONFIGS = ("Debug", "Release")
MODULES = [
    "orvella", "flutter_windows", "connectivity_plus_plugin",
    "media_kit_libs_windows_video_plugin", "media_kit_video_plugin",
    "permission_handler_windows_plugin", "screen_brightness_windows_plugin",
    "screen_retriever_windows_plugin", "share_plus_plugin",
    "url_launcher_windows_plugin", "window_manager_plugin",
]


def run(*command):
    result = subprocess.run(command, capture_output=True, text=True,
                            timeout=600)
    if result.returncode != 0:
        raise RuntimeError(f"{' '.join(command)} failed:\n{result.stdout}"
                           f"{result.stderr}")


def binary_folders(build):
    """{config: {target: folder of its binary}} from the file API's reply."""
    reply = os.path.join(build, ".cmake", "api", "v1", "reply")
    with open(glob.glob(os.path.join(reply, "codemodel-v2-*.json"))[0]) as f:
        codemodel = json.load(f)
    folders = {}
    for config in codemodel["configurations"]:
        found = {}
        for target in config["targets"]:
            with open(os.path.join(reply, target["jsonFile"])) as f:
                details = json.load(f)
            artifacts = [a["path"] for a in details.get("artifacts", [])
                         if a["path"].endswith((".exe", ".dll"))]
            if target["name"] in MODULES and artifacts:
                path = os.path.join(build, artifacts[0])
                found[target["name"]] = os.path.normpath(os.path.dirname(path))
        folders[config["name"]] = found
    return folders


class MultiConfigLayoutTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.build = os.path.join(ARGS.work, "build")
        shutil.rmtree(cls.build, ignore_errors=True)
        query = os.path.join(cls.build, ".cmake", "api", "v1", "query")
        os.makedirs(query)
        open(os.path.join(query, "codemodel-v2"), "w").close()
        run(ARGS.cmake, "-S", ARGS.source, "-B", cls.build,
            "-G", "Ninja Multi-Config",
            f"-DCMAKE_TOOLCHAIN_FILE={ARGS.toolchain}",
            f"-DCMAKE_CONFIGURATION_TYPES={';'.join(CONFIGS)}",
            "-DORVELLA_BUILD_TESTS=OFF")
        for config in CONFIGS:
            run(ARGS.cmake, "--build", cls.build, "--config", config,
                "--target", "orvella_app_files")
        cls.folders = binary_folders(cls.build)

    def test_each_configuration_has_one_folder_with_every_binary(self):
        self.assertEqual(sorted(self.folders), sorted(CONFIGS))
        seen = set()
        for config in CONFIGS:
            with self.subTest(config=config):
                found = self.folders[config]
                self.assertEqual(sorted(found), sorted(MODULES))
                self.assertEqual(len(set(found.values())), 1, found)
                seen.add(found["orvella"])
        self.assertEqual(len(seen), len(CONFIGS), "configurations share a "
                         "folder")

    # data/ went to bin/ while the binaries went to bin/<Config>: the engine
    # found no assets and the host exited with 1.
    def test_data_lies_beside_each_configurations_executable(self):
        source = os.path.join(ARGS.source, "shell", "data")
        for config in CONFIGS:
            data = os.path.join(self.folders[config]["orvella"], "data")
            for parent, _, names in os.walk(source):
                for name in names:
                    relative = os.path.relpath(os.path.join(parent, name),
                                               source)
                    copy = os.path.join(data, relative)
                    with self.subTest(config=config, file=relative):
                        self.assertTrue(os.path.isfile(copy), copy)
                        self.assertTrue(filecmp.cmp(
                            os.path.join(source, relative), copy,
                            shallow=False))


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--toolchain", required=True)
    ARGS, rest = parser.parse_known_args()
    ARGS.work = os.path.abspath(ARGS.work)
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
