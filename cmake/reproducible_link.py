#!/usr/bin/env python3
"""The link launcher of the mingw-w64 build (cmake/OrvellaReproducible.cmake).

  reproducible_link.py --date EPOCH [--map FOLDER=NAME]... -- LINK COMMAND

Runs the link command with SOURCE_DATE_EPOCH=EPOCH in its environment (GNU
ld then stamps the image with it instead of the time), and when the link
succeeds and writes a PDB file (-Xlinker --pdb=FILE, or -Wl,--pdb=FILE when
FILE has no comma), makes that file the same bytes for the same link in any
folder (normalize_pdb.py, with the same maps). Exits with the link's status, or 1 when the PDB cannot be read.
"""
import os
import subprocess
import sys

import normalize_pdb


def main():
    args = sys.argv[1:]
    if "--" not in args:
        sys.exit(__doc__.split("\n\n")[1].strip())
    split = args.index("--")
    options, command = args[:split], args[split + 1:]
    date, maps = None, []
    for option, value in zip(options[::2], options[1::2]):
        if option == "--date":
            date = int(value)
        elif option == "--map":
            folder, _, name = value.rpartition("=")
            maps.append((folder, name))
    if date is None or not command:
        sys.exit(__doc__.split("\n\n")[1].strip())
    status = subprocess.call(command,
                             env={**os.environ,
                                  "SOURCE_DATE_EPOCH": str(date)})
    if status != 0:
        return status
    for option in linker_options(command):
        if option.startswith("--pdb="):
            if normalize_pdb.normalize_file(option[len("--pdb="):], date,
                                            maps):
                return 1
    return 0


def linker_options(command):
    """The options a compiler driver's command line passes to the linker,
    as GCC passes them: each argument after -Xlinker whole (a path with a
    comma stays one), -Wl,A,B split at its commas."""
    found = []
    arguments = iter(command)
    for argument in arguments:
        if argument == "-Xlinker":
            found.append(next(arguments, ""))
        elif argument.startswith("-Wl,"):
            found += argument[len("-Wl,"):].split(",")
    return found


if __name__ == "__main__":
    sys.exit(main())
