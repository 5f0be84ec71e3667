#!/usr/bin/env python3
"""How a build takes the app's plugin modules from outside
(cmake/OrvellaPlugins.cmake): the probe project (plugin_probe/), linked
against every module of the app's list, is configured with the mingw
toolchain for each kind of plugins folder and plugin source folder a user
may hand over. Accepted ones are built: the import library chosen for each
module is checked, the probe imports every entry point from its module, and
each prebuilt module is copied beside it unchanged. Faulty ones must stop
the configuration with a message naming the module (and its entry point)
and leave no build files behind.

Plugin modules are small C modules of the test's own (plugin_modules.py);
the engine folder is made from the stand-in engine.

Usage: plugin_select_test.py --dll flutter_windows.dll
           --import-library flutter_windows.dll.a --toolchain TOOLCHAIN
           --work WORK_DIR
"""
import os
import shutil
import subprocess
import unittest

import plugin_modules
import test_main

ARGS = None
PROBE = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                     "plugin_probe")


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True,
                          timeout=300, **kwargs)


class PluginSelectionTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = ARGS.work
        shutil.rmtree(cls.work, ignore_errors=True)
        cls.engine, cls.bundle = plugin_modules.write_engine_folders(
            cls.work, ARGS.dll, ARGS.import_library)
        cls.rows = plugin_modules.modules()
        # Every module as its DLL alone, and every module with the import
        # library forms in turn (the DLL alone among them).
        cls.dll_only = os.path.join(cls.work, "dll-only")
        plugin_modules.build_folder(cls.dll_only, ARGS.import_library,
                                    forms=[None] * len(cls.rows))
        cls.mixed = os.path.join(cls.work, "mixed")
        plugin_modules.build_folder(cls.mixed, ARGS.import_library)
        cls.count = 0

    def new_folder(self, kind):
        self.__class__.count += 1
        return os.path.join(self.work, f"{kind}-{self.count}")

    def copy_of(self, folder, without=()):
        """A copy of the plugins |folder| without the files named."""
        copy = self.new_folder("plugins")
        shutil.copytree(folder, copy,
                        ignore=lambda _, names: [n for n in names
                                                 if n in without])
        return copy

    def source_folder(self, module, registrar, entry, **conventional):
        """A plugin source folder for |module|; with |conventional| (the
        links, possibly default), in the ecosystem's usual form."""
        folder = self.new_folder("source")
        if conventional:
            plugin_modules.write_conventional_source_folder(
                folder, module, registrar, entry, **conventional)
        else:
            plugin_modules.write_source_folder(folder, module, registrar,
                                               entry)
        return folder

    def configure(self, plugins="", sources=""):
        build = self.new_folder("probe-build")
        configured = run(["cmake", "-S", PROBE, "-B", build, "-G", "Ninja",
                          f"--toolchain={ARGS.toolchain}",
                          f"-DORVELLA_ENGINE_DIR={self.engine}",
                          f"-DORVELLA_APP_BUNDLE={self.bundle}",
                          f"-DORVELLA_PLUGINS_DIR={plugins}",
                          f"-DORVELLA_PLUGIN_SOURCES={sources}"])
        return build, configured

    def test_accepted_plugin_folders(self):
        last, last_registrar, last_entry = self.rows[-1]
        source = self.source_folder(last, last_registrar, last_entry)
        conventional = self.source_folder(last, last_registrar, last_entry,
                                          links="flutter_windows "
                                                "orvella_engine_api")
        readme_example = self.new_folder("readme-example")
        example, _, _ = plugin_modules.write_readme_example_folder(
            readme_example)
        forms = plugin_modules.IMPORT_FORMS
        made = "{build}/plugin-import/lib{module}.dll.a"
        cases = [
            # (plugins folder, source folder, {module: import library})
            (self.dll_only, "", {m: made for m, _, _ in self.rows}),
            (self.mixed, "", {
                m: ("{plugins}/" + forms[i % len(forms)].format(m)
                    if forms[i % len(forms)] else made)
                for i, (m, _, _) in enumerate(self.rows)}),
            # The last module from source: built here, as last.dll.
            (self.copy_of(self.dll_only, [last + ".dll"]), source, {
                **{m: made for m, _, _ in self.rows[:-1]},
                last: "{build}/plugin-sources/1-%s/lib%s.dll.a" % (
                    os.path.basename(source), last)}),
            # The same in the ecosystem's usual form: before, stopped by
            # 'Unknown CMake command "apply_standard_settings"'.
            (self.copy_of(self.dll_only, [last + ".dll"]), conventional, {
                **{m: made for m, _, _ in self.rows[:-1]},
                last: "{build}/plugin-sources/1-%s/lib%s.dll.a" % (
                    os.path.basename(conventional), last)}),
            # The README's example as it stands.
            (self.copy_of(self.dll_only, [example + ".dll"]), readme_example,
             {**{m: made for m, _, _ in self.rows if m != example},
              example: "{build}/plugin-sources/1-%s/lib%s.dll.a" % (
                  os.path.basename(readme_example), example)}),
        ]
        for plugins, sources, expected in cases:
            with self.subTest(plugins=plugins, sources=sources):
                build, configured = self.configure(plugins, sources)
                self.assertEqual(configured.returncode, 0,
                                 configured.stdout + configured.stderr)
                built = run(["cmake", "--build", build])
                self.assertEqual(built.returncode, 0,
                                 built.stdout + built.stderr)
                with open(os.path.join(build, "import-libraries.txt")) as f:
                    chosen = dict(line.split(" ", 1)
                                  for line in f.read().splitlines())
                self.assertEqual(chosen, {
                    m: path.format(build=build, plugins=plugins, module=m)
                    for m, path in expected.items()})
                imports = run(["x86_64-w64-mingw32-objdump", "-p",
                               os.path.join(build, "bin",
                                            "plugin_probe.exe")]).stdout
                bin_dir = os.path.join(build, "bin")
                for module, _, entry in self.rows:
                    self.assertIn(f"DLL Name: {module}.dll", imports)
                    self.assertIn(entry, imports)
                    from_sources = not os.path.exists(
                        os.path.join(plugins, module + ".dll"))
                    if from_sources:
                        self.assertTrue(os.path.isfile(
                            os.path.join(bin_dir, module + ".dll")))
                        continue
                    with open(os.path.join(plugins, module + ".dll"),
                              "rb") as f, open(os.path.join(
                                  bin_dir, module + ".dll"), "rb") as g:
                        self.assertEqual(g.read(), f.read(), module)

    def test_faulty_plugin_folders_stop_the_configuration(self):
        first, first_registrar, first_entry = self.rows[0]
        last, last_registrar, last_entry = self.rows[-1]
        # A module that exports another name than its entry point.
        renamed = self.copy_of(self.dll_only, [last + ".dll"])
        plugin_modules.build_module(renamed, last, last_registrar,
                                    last_entry + "V2", ARGS.import_library)
        # A source folder whose target is no module of the list.
        stranger = self.source_folder("other_plugin", "Other",
                                      "OtherRegisterWithRegistrar")
        missing = self.copy_of(self.dll_only, [first + ".dll"])
        foreign = self.source_folder(
            last, last_registrar, last_entry,
            links=plugin_modules.ECOSYSTEM_LINKS)
        cases = [
            # (plugins folder, source folders, message)
            (missing, "",
             f"ORVELLA_PLUGINS_DIR ({missing}) has no {first}.dll, the "
             f"module of the entry point {first_entry}."),
            (renamed, "",
             f"ORVELLA_PLUGINS_DIR: {renamed}/{last}.dll does not export "
             f"{last_entry}, the entry point the host calls"),
            (self.dll_only,
             self.source_folder(last, last_registrar, last_entry),
             f"{last} is named twice: ORVELLA_PLUGINS_DIR holds "
             f"{self.dll_only}/{last}.dll and a folder of "
             "ORVELLA_PLUGIN_SOURCES defines it."),
            ("", self.source_folder(last, last_registrar, last_entry),
             f"No {first}.dll (entry point {first_entry}): "
             "ORVELLA_PLUGIN_SOURCES defines no such module and "
             "ORVELLA_PLUGINS_DIR is not set."),
            (self.dll_only, stranger,
             f"ORVELLA_PLUGIN_SOURCES names {stranger}, which defines no "
             "plugin module of the app's list"),
            (os.path.join(self.work, "no-such-folder"), "",
             f"ORVELLA_PLUGINS_DIR ({self.work}/no-such-folder) is not a "
             "folder."),
            # Linked as in the ecosystem's own app build: before, a link
            # error for a library "flutter" that cannot be found.
            (self.copy_of(self.dll_only, [last + ".dll"]), foreign,
             f"ORVELLA_PLUGIN_SOURCES: {foreign} links {last} against "
             "flutter, a target of the UI engine's own app build, which "
             "this build does not have: here a plugin links flutter_windows "
             "(the engine library) and orvella_engine_api"),
        ]
        for plugins, sources, message in cases:
            with self.subTest(message=message):
                build, configured = self.configure(plugins, sources)
                output = " ".join((configured.stdout +
                                   configured.stderr).split())
                self.assertNotEqual(configured.returncode, 0, output)
                self.assertIn(message, output)
                self.assertFalse(os.path.exists(os.path.join(
                    build, "build.ninja")), "half-configured")


def main():
    global ARGS
    ARGS = test_main.options("--dll", "--import-library", "--toolchain",
                             "--work")
    test_main.run()


if __name__ == "__main__":
    main()
