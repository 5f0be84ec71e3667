"""The command line every packaging test takes: its own required options,
all of them paths (made absolute), then unittest's."""
import argparse
import os
import sys
import unittest

_rest = []


def options(*names):
    """Parses the required path options |names|; the rest is unittest's."""
    parser = argparse.ArgumentParser()
    for name in names:
        parser.add_argument(name, required=True)
    args, rest = parser.parse_known_args()
    _rest[:] = rest
    for key, value in vars(args).items():
        setattr(args, key, os.path.abspath(value))
    return args


def run():
    """Runs the calling script's tests verbosely; exits 0 when all pass."""
    result = unittest.main(argv=[sys.argv[0], "-v", *_rest], exit=False)
    sys.exit(0 if result.result.wasSuccessful() else 1)
