#!/usr/bin/env python3
"""How a build takes an outside engine (cmake/OrvellaEngine.cmake): for each
kind of engine folder a user may hand over, the probe project
(engine_probe/) is configured with the mingw toolchain and linked against
the engine; the import library it chose is checked, and a folder that lacks
something must stop the configuration with a message naming what is
missing.

Engine folders are made from the stand-in engine: its DLL, its mingw import
library, an MSVC-format import library made with llvm-dlltool, and ICU data.

Usage: engine_select_test.py --dll flutter_windows.dll
           --import-library flutter_windows.dll.a --icu-data icudtl.dat
           --toolchain TOOLCHAIN --work WORK_DIR
"""
import os
import shutil
import subprocess
import unittest

import test_main

ARGS = None
PROBE = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                     "engine_probe")
DLL = "flutter_windows.dll"


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True,
                          timeout=300, **kwargs)


def short_import_members(path):
    """How many members of the archive at |path| are short import objects,
    the form of MSVC import libraries (GNU ones hold full objects)."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"!<arch>\n", path
    count, at = 0, 8
    while at < len(data):
        size = int(data[at + 48:at + 58])
        count += data[at + 60:at + 64] == b"\0\0\xff\xff"
        at += 60 + size + (size & 1)
    return count


class EngineSelectionTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = ARGS.work
        shutil.rmtree(cls.work, ignore_errors=True)
        os.makedirs(cls.work)
        cls.build = os.path.join(cls.work, "probe-build")
        # The engine library's exports, for the MSVC-format import library.
        definition = os.path.join(cls.work, "flutter_windows.def")
        with open(definition, "w") as f:
            subprocess.run(["gendef", "-", ARGS.dll], stdout=f, check=True,
                           stderr=subprocess.DEVNULL, timeout=60)
        cls.msvc_library = os.path.join(cls.work, "msvc", DLL + ".lib")
        os.makedirs(os.path.dirname(cls.msvc_library))
        subprocess.run(["llvm-dlltool-14", "-m", "i386:x86-64", "-d",
                        definition, "-D", DLL, "-l", cls.msvc_library],
                       check=True, timeout=60)
        cls.sources = {
            DLL: ARGS.dll,
            "icudtl.dat": ARGS.icu_data,
            "libflutter_windows.dll.a": ARGS.import_library,
            "flutter_windows.dll.a": ARGS.import_library,
            "flutter_windows.dll.lib": cls.msvc_library,
        }
        cls.count = 0

    def folder(self, kind, names):
        """A new folder holding |names|: engine files from the stand-in, or
        the app bundle's flutter_assets/ and app.so."""
        self.__class__.count += 1
        folder = os.path.join(self.work, f"{kind}-{self.count}")
        os.makedirs(folder)
        for name in names:
            if name == "flutter_assets/":
                os.makedirs(os.path.join(folder, "flutter_assets"))
                with open(os.path.join(folder, "flutter_assets",
                                       "AssetManifest.json"), "w") as f:
                    f.write("{}")
            elif name == "app.so":
                with open(os.path.join(folder, name), "w") as f:
                    f.write("app")
            else:
                shutil.copy(self.sources[name], os.path.join(folder, name))
        return folder

    def configure(self, engine, bundle):
        return run(["cmake", "-S", PROBE, "-B", self.build, "-G", "Ninja",
                    f"--toolchain={ARGS.toolchain}",
                    f"-DORVELLA_ENGINE_DIR={engine}",
                    f"-DORVELLA_APP_BUNDLE={bundle}"])

    def test_accepted_engine_folders(self):
        full_bundle = ["flutter_assets/", "app.so"]
        cases = [
            # (engine folder content, import library expected)
            ([DLL, "icudtl.dat", "libflutter_windows.dll.a"],
             "{engine}/libflutter_windows.dll.a"),
            ([DLL, "icudtl.dat", "flutter_windows.dll.a"],
             "{engine}/flutter_windows.dll.a"),
            ([DLL, "icudtl.dat", "flutter_windows.dll.lib"],
             "{engine}/flutter_windows.dll.lib"),
            # Only the DLL: an import library is made from its exports.
            ([DLL, "icudtl.dat"],
             "{build}/engine-import/libflutter_windows.dll.a"),
        ]
        self.assertGreater(short_import_members(self.msvc_library), 0)
        self.assertEqual(short_import_members(ARGS.import_library), 0)
        for names, expected in cases:
            with self.subTest(engine=names):
                engine = self.folder("engine", names)
                bundle = self.folder("bundle", full_bundle)
                configured = self.configure(engine, bundle)
                self.assertEqual(configured.returncode, 0,
                                 configured.stdout + configured.stderr)
                built = run(["cmake", "--build", self.build])
                self.assertEqual(built.returncode, 0,
                                 built.stdout + built.stderr)
                with open(os.path.join(self.build,
                                       "import-library.txt")) as f:
                    chosen = f.read().strip()
                self.assertEqual(chosen, expected.format(engine=engine,
                                                         build=self.build))
                imports = run(["x86_64-w64-mingw32-objdump", "-p",
                               os.path.join(self.build,
                                            "engine_probe.exe")]).stdout
                self.assertIn(f"DLL Name: {DLL}", imports)
                self.assertIn("FlutterDesktopViewControllerCreate", imports)

    def test_incomplete_folders_stop_the_configuration(self):
        engine_names = [DLL, "icudtl.dat", "flutter_windows.dll.a"]
        bundle_names = ["flutter_assets/", "app.so"]
        cases = [
            # (engine content or None, bundle content or None, message)
            ([n for n in engine_names if n != DLL], bundle_names,
             "ORVELLA_ENGINE_DIR ({engine}) has no flutter_windows.dll."),
            ([n for n in engine_names if n != "icudtl.dat"], bundle_names,
             "ORVELLA_ENGINE_DIR ({engine}) has no icudtl.dat."),
            (engine_names, ["app.so"],
             "ORVELLA_APP_BUNDLE ({bundle}) has no flutter_assets/."),
            (engine_names, ["flutter_assets/"],
             "ORVELLA_APP_BUNDLE ({bundle}) has no app.so."),
            (engine_names, None,
             "ORVELLA_ENGINE_DIR and ORVELLA_APP_BUNDLE go together"),
            ("missing", bundle_names,
             "ORVELLA_ENGINE_DIR ({engine}) is not a folder."),
        ]
        for engine_names_, bundle_names_, message in cases:
            with self.subTest(message=message):
                if engine_names_ == "missing":
                    engine = os.path.join(self.work, "no-such-folder")
                else:
                    engine = self.folder("engine", engine_names_)
                bundle = ("" if bundle_names_ is None else
                          self.folder("bundle", bundle_names_))
                configured = self.configure(engine, bundle)
                output = " ".join((configured.stdout +
                                   configured.stderr).split())
                self.assertNotEqual(configured.returncode, 0, output)
                self.assertIn(message.format(engine=engine, bundle=bundle),
                              output)


def main():
    global ARGS
    ARGS = test_main.options("--dll", "--import-library", "--icu-data",
                                "--toolchain", "--work")
    test_main.run()


if __name__ == "__main__":
    main()
