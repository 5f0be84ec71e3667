#!/usr/bin/env python3
"""Prints the crashing thread's stack of an orvella crash dump, one frame a
line: its number, module, function and file:line, read with lldb from the
symbols archive (and checked against the package). See scripts/symbolize.sh,
which runs this.

Usage: symbolize.py DUMP --package ZIP --symbols ZIP [--lldb PROGRAM]

Every module of the dump that the symbols archive's index (symbols.json)
names must be of the archive's build: its code id (TimeDateStamp and
SizeOfImage) equal to the index's, and its debug id too where the dump
carries one (Windows writes it; Wine does not). The archive's binaries and
debug files must match the index, and the package's binaries the index's
SHA-256. Anything of another build is refused, named, with exit code 1,
instead of frames that would be wrong.
"""
import argparse
import hashlib
import json
import os
import re
import struct
import subprocess
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "packaging"))
import symbol_store  # noqa: E402

# Where Debian's Wine keeps its Windows system libraries: for a dump made
# under Wine, lldb unwinds through them (a window procedure's caller, for
# one) when given the same files.
WINE_LIBRARIES = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"

MODULE_LIST = 4
EXCEPTION = 6
MODULE_SIZE = 108


class Refused(Exception):
    pass


class Minidump:
    """The module list and the exception of a minidump file."""

    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        if len(self.data) < 32 or self.data[:4] != b"MDMP":
            raise Refused(f"{path} is not a minidump")
        count, directory = struct.unpack_from("<II", self.data, 8)
        self.streams = {}
        for index in range(count):
            kind, size, rva = struct.unpack_from("<III", self.data,
                                                 directory + 12 * index)
            self.streams.setdefault(kind, (rva, size))
        if MODULE_LIST not in self.streams:
            raise Refused(f"{path} has no module list")

    def _string(self, rva):
        length = struct.unpack_from("<I", self.data, rva)[0]
        return self.data[rva + 4:rva + 4 + length].decode("utf-16-le",
                                                          "replace")

    def modules(self):
        """[(file name, code id, debug id or None)] in the dump's order."""
        rva, _ = self.streams[MODULE_LIST]
        modules = []
        for index in range(struct.unpack_from("<I", self.data, rva)[0]):
            at = rva + 4 + MODULE_SIZE * index
            _, size, _, stamp, name_rva = struct.unpack_from(
                "<QIIII", self.data, at)
            cv_size, cv_rva = struct.unpack_from("<II", self.data, at + 76)
            name = self._string(name_rva).replace("/", "\\").rsplit("\\", 1)[-1]
            modules.append((name, f"{stamp:08X}{size:X}",
                            self._debug_id(cv_rva, cv_size)))
        return modules

    def _debug_id(self, rva, size):
        if size < 24 or self.data[rva:rva + 4] != b"RSDS":
            return None
        d1, d2, d3 = struct.unpack_from("<IHH", self.data, rva + 4)
        d4 = self.data[rva + 12:rva + 20]
        age = struct.unpack_from("<I", self.data, rva + 20)[0]
        return f"{d1:08X}{d2:04X}{d3:04X}{d4.hex().upper()}{age:X}"

    def exception_code(self):
        if EXCEPTION not in self.streams:
            return None
        rva, _ = self.streams[EXCEPTION]
        return struct.unpack_from("<I", self.data, rva + 8)[0]


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def member(archive, path):
    """The bytes of |path| in the open ZIP |archive|; refused when missing."""
    try:
        return archive.read(path)
    except KeyError:
        raise Refused(f"{os.path.basename(archive.filename)} has no {path}: "
                      "not a symbols archive of this project")


def check_and_extract(dump, symbols_zip, package_zip, folder):
    """Checks the dump's modules, the archive and the package against the
    index; writes the matching binaries and debug files into |folder|.
    Returns the index's entries by lower-case name."""
    with zipfile.ZipFile(symbols_zip) as symbols:
        index = json.loads(member(symbols, "symbols.json"))["files"]
        entries = {entry["name"].lower(): entry for entry in index}
        for name, code_id, debug_id in dump.modules():
            entry = entries.get(name.lower())
            if entry is None:
                continue
            if code_id != entry["code_id"]:
                raise Refused(
                    f"{name} in the dump (code id {code_id}) is not the "
                    f"build in {os.path.basename(symbols_zip)} (code id "
                    f"{entry['code_id']}): symbols of another build")
            if debug_id is not None and debug_id != entry["debug_id"]:
                raise Refused(
                    f"{name} in the dump (debug id {debug_id}) is not the "
                    f"build in {os.path.basename(symbols_zip)} (debug id "
                    f"{entry['debug_id']}): symbols of another build")
            name = entry["name"]
            binary = member(symbols, f"{name}/{entry['code_id']}/{name}")
            if sha256(binary) != entry["sha256"]:
                raise Refused(f"{name} in {os.path.basename(symbols_zip)} "
                              "does not match its index")
            write(folder, name, binary)
            write(folder, f"{name}.debug", member(symbols, f"{name}.debug"))
            ids = symbol_store.pe_ids(os.path.join(folder, f"{name}.debug"))
            if ids["debug_id"] != entry["debug_id"]:
                raise Refused(
                    f"{name}.debug in {os.path.basename(symbols_zip)} (debug "
                    f"id {ids['debug_id']}) is not of {name} (debug id "
                    f"{entry['debug_id']}): a debug file of another build")
    if package_zip:
        check_package(package_zip, entries)
    link_system_libraries(dump, entries, folder)
    return entries


def link_system_libraries(dump, entries, folder):
    """Links into |folder| each library of the dump that is not ours and that
    Wine's library folder holds with the same code id (so of the same
    build): lldb unwinds through those frames with their unwind data."""
    if not os.path.isdir(WINE_LIBRARIES):
        return
    present = {name.lower(): name for name in os.listdir(WINE_LIBRARIES)}
    for name, code_id, _ in dump.modules():
        found = present.get(name.lower())
        if name.lower() in entries or found is None:
            continue
        path = os.path.join(WINE_LIBRARIES, found)
        link = os.path.join(folder, name)
        try:
            if (os.path.lexists(link) or
                    symbol_store.pe_ids(path)["code_id"] != code_id):
                continue
        except (symbol_store.pefile.PEFormatError, OSError):
            continue  # not a PE file lldb could use
        os.symlink(path, link)


def check_package(package_zip, entries):
    """The package's binaries named in the index must be the indexed ones."""
    with zipfile.ZipFile(package_zip) as package:
        for info in package.infolist():
            name = info.filename.rsplit("/", 1)[-1]
            entry = entries.get(name.lower())
            if entry and sha256(package.read(info)) != entry["sha256"]:
                raise Refused(
                    f"{name} in {os.path.basename(package_zip)} is not the "
                    "build of the symbols archive: a package of another "
                    "build")


def write(folder, name, data):
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


FRAME = re.compile(r"^frame (\d+)\|([^|]*)\|([^|]*)\|([^|]*)\|([^|]*)$")


def function_name(text):
    """The function of a frame from lldb's name with arguments: the inlined
    one for an inlined frame, without its argument list."""
    text = text.rsplit(" [inlined] ", 1)[-1].strip()
    if not text.endswith(")"):
        return text
    depth = 0
    for index in range(len(text) - 1, -1, -1):
        depth += {")": 1, "(": -1}.get(text[index], 0)
        if depth == 0:
            return text[:index]
    return text


def frames(lldb, dump_path, folder):
    """[(number, module, function, file, line)] of the crashing thread."""
    # Braces: a part lldb cannot tell is left empty, not the whole line.
    frame_format = ("frame ${frame.index}|{${module.file.basename}}|"
                    "{${function.name-with-args}}|{${line.file.fullpath}}|"
                    "{${line.number}}\\n")
    command = [
        lldb, "--batch", "--no-lldbinit",
        "-o", f"settings set target.exec-search-paths {folder}",
        "-o", f"settings set target.debug-file-search-paths {folder}",
        "-o", f'settings set frame-format "{frame_format}"',
        "-o", f"target create --core {dump_path}",
        "-o", "thread backtrace",
    ]
    done = subprocess.run(command, capture_output=True, text=True,
                          timeout=300)
    found = []
    for line in done.stdout.splitlines():
        match = FRAME.match(line.strip().lstrip("* ").strip())
        if match:
            number, module, function, path, line_number = match.groups()
            found.append((int(number), module or "?",
                          function_name(function) or "?", path, line_number))
    if not found:
        raise Refused("lldb found no stack in the dump; its output:\n" +
                      done.stdout + done.stderr)
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("dump")
    parser.add_argument("--package")
    parser.add_argument("--symbols", required=True)
    parser.add_argument("--lldb", default="lldb-16")
    args = parser.parse_args()
    try:
        dump = Minidump(args.dump)
        with tempfile.TemporaryDirectory(prefix="orvella-symbolize.") as folder:
            check_and_extract(dump, args.symbols, args.package, folder)
            code = dump.exception_code()
            if code is not None:
                print(f"exception 0x{code:08X}")
            for number, module, function, path, line in frames(
                    args.lldb, os.path.abspath(args.dump), folder):
                place = f"{path}:{line}" if path else "?"
                print(f"#{number:<3} {module:<28} {function}  {place}")
    except (Refused, OSError, zipfile.BadZipFile, KeyError) as error:
        print(f"symbolize: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
