#!/usr/bin/env python3
"""Checks the resources of the built host executable: the icon group, the
manifest and the version record, read with pefile.

Usage: resources_test.py orvella.exe
"""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pe_resources  # noqa: E402

EXECUTABLE = None


class HostResourcesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(EXECUTABLE, "rb") as f:
            pe = pe_resources.PeFile(f.read())
        cls.machine = pe.machine
        cls.resources = pe.resources()
        cls.version = pe.version_record()

    def resource(self, kind, name):
        entries = self.resources.get((kind, name))
        self.assertTrue(entries, f"resource type {kind} name {name} missing")
        self.assertEqual(len(entries), 1)
        return entries[0][1]

    def test_is_64_bit(self):
        self.assertEqual(self.machine, 0x8664)

    def test_icon_group_101_holds_five_sizes(self):
        group = pe_resources.icon_group(
            self.resource(pe_resources.RT_GROUP_ICON, 101))
        self.assertEqual([(w, h) for w, h, _, _ in group],
                         [(16, 16), (24, 24), (32, 32), (48, 48), (256, 256)])
        for width, height, bits, icon_id in group:
            self.assertEqual(bits, 32)
            image = self.resource(pe_resources.RT_ICON, icon_id)
            self.assertEqual(pe_resources.icon_image_size(image),
                             (width, height))

    def test_exactly_one_manifest_ours(self):
        # A linker that makes a manifest of its own (MSVC's, unless told
        # not to) would add a second one or replace ours.
        manifests = {key: len(entries) for key, entries
                     in self.resources.items()
                     if key[0] == pe_resources.RT_MANIFEST}
        self.assertEqual(manifests, {(pe_resources.RT_MANIFEST, 1): 1})

    def test_manifest(self):
        manifest = self.resource(pe_resources.RT_MANIFEST, 1).decode("utf-8")
        self.assertIn(">PerMonitorV2</dpiAwareness>", manifest)
        self.assertIn('requestedExecutionLevel level="asInvoker"', manifest)
        supported = {
            "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  # Windows 7
            "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  # Windows 8
            "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  # Windows 8.1
            "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  # Windows 10
        }
        for guid in supported:
            self.assertIn(f'<supportedOS Id="{guid}"/>', manifest)

    def test_version_record(self):
        self.assertIn((pe_resources.RT_VERSION, 1), self.resources)
        file_version, product_version, strings = self.version
        self.assertEqual(file_version, (1, 0, 6, 7))
        self.assertEqual(product_version, (1, 0, 6, 7))
        self.assertEqual(strings["ProductName"], "orvella")
        self.assertEqual(strings["FileDescription"], "orvella")
        self.assertEqual(strings["FileVersion"], "1.0.6+7")
        self.assertEqual(strings["ProductVersion"], "1.0.6+7")
        self.assertEqual(strings["OriginalFilename"], "orvella.exe")


if __name__ == "__main__":
    EXECUTABLE = sys.argv.pop(1)
    unittest.main()
