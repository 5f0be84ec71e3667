#!/usr/bin/env python3
"""The product versions packaging/package.py accepts, and where the range of
versions a package replaces ends: after every build of its own
major.minor.patch, carried into the next field at the installer's limits
(255.255.65535)."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                ".."))
import package  # noqa: E402


class ProductVersionTest(unittest.TestCase):
    def test_accepted_versions(self):
        for text, fields in [
            ("1.0.6.7", [1, 0, 6, 7]),
            ("1.0.6", [1, 0, 6, 0]),
            ("255.255.65535.65535", [255, 255, 65535, 65535]),
        ]:
            with self.subTest(text=text):
                self.assertEqual(package.parse_product_version(text), fields)

    def test_refused_versions(self):
        for text in ["1.0", "1.0.6.7.8", "1.0.x", "1.0.6+7", "256.0.0",
                     "1.256.0", "1.0.65536", "1.0.6.65536", ""]:
            with self.subTest(text=text):
                with self.assertRaises(SystemExit):
                    package.parse_product_version(text)

    def test_replaced_range_ends_after_the_own_patch_version(self):
        for fields, end in [
            ([1, 0, 6, 7], "1.0.7"),
            ([1, 0, 6, 65535], "1.0.7"),
            # Before, the end 1.0.65536 was past the installer's limit.
            ([1, 0, 65535, 0], "1.1.0"),
            ([1, 255, 65535, 3], "2.0.0"),
            ([255, 255, 65535, 0], None),
        ]:
            with self.subTest(version=fields):
                self.assertEqual(package.replaced_below(fields), end)


if __name__ == "__main__":
    unittest.main(verbosity=2)
