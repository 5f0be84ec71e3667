#!/usr/bin/env python3
"""The test orvella_tests_built of the Windows build under Wine: passes when
every program the tests run is built (one path a line in LIST); otherwise
says "not built", what to build and which programs are missing, and fails,
so that CTest runs none of the tests that need them (they would each fail
as a program Wine cannot load).

Usage: check_tests_built.py LIST WHAT COMMAND
  WHAT     what to build, in words ("the windows preset")
  COMMAND  the command that builds it
"""
import os
import sys


def main():
    if len(sys.argv) != 4:
        sys.stderr.write(__doc__)
        return 2
    listing, what, command = sys.argv[1:]
    with open(listing, encoding="utf-8") as f:
        programs = [line for line in f.read().splitlines() if line]
    missing = [os.path.basename(p) for p in programs if not os.path.isfile(p)]
    if not missing:
        print(f"all {len(programs)} programs the tests run are built")
        return 0
    named = ", ".join(missing[:3]) + (" ..." if len(missing) > 3 else "")
    print(f"not built: build {what} first ({command}); {len(missing)} of "
          f"{len(programs)} programs the tests run are missing: {named}")
    return 1


if __name__ == "__main__":
    sys.exit(main())
