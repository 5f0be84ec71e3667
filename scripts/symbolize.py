#!/usr/bin/env python3
"""Prints the crashing thread's stack of an orvella crash dump, one frame a
line: its number, module, function and file:line, read with lldb through
every module of the dump. See scripts/symbolize.sh, which runs this.

Usage: symbolize.py DUMP --package ZIP --symbols ZIP [--lldb PROGRAM]

Our binaries come from the symbols archive: every module of the dump that
its index (symbols.json) names must be of the archive's build, its code id
(TimeDateStamp and SizeOfImage) equal to the index's, and its debug id too
where the dump carries one (the module list of Windows' dumps; the build id
stream the host's crash handler adds). The archive's binaries and debug
files must match the index, and the package's binaries the index's SHA-256.
The package's other binaries (an outside engine, the user's plugin modules)
are given to lldb too, once checked against the dump by code id and debug
id: their frames show an exported name or module+offset, and the stack goes
on through them. Wine's own libraries come from Wine's library folder, by
code id. Anything of another build is refused, named, with exit code 1,
instead of frames that would be wrong; so is a dump that is damaged or cut
short.
"""
import argparse
import datetime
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
from system_pefile import pefile  # noqa: E402

# Where Debian's Wine keeps its Windows system libraries: for a dump made
# under Wine, lldb unwinds through them (a window procedure's caller, for
# one) when given the same files.
WINE_LIBRARIES = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"

THREAD_LIST = 3
MODULE_LIST = 4
MEMORY_LIST = 5
EXCEPTION = 6
MODULE_SIZE = 108
THREAD_SIZE = 48
# The crash handler's stream of the modules' build ids
# (shell/module_build_ids.h).
BUILD_ID_STREAM = 0x4F520001
BUILD_ID_MAGIC = 0x4449424F
BUILD_ID_ENTRY = 40
VERSION_SIGNATURE = 0xFEEF04BD


class Refused(Exception):
    pass


class Incomplete(Exception):
    """A read outside the dump's bytes."""


def guid_text(data):
    """A CodeView GUID as stored (little-endian fields) in the order Windows
    prints it, without dashes."""
    d1, d2, d3 = struct.unpack_from("<IHH", data, 0)
    return f"{d1:08X}{d2:04X}{d3:04X}{data[8:16].hex().upper()}"


def stamp_date(stamp):
    return datetime.datetime.fromtimestamp(
        stamp, datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")


class Module:
    def __init__(self, name, base, size, stamp, version, debug_id):
        self.name = name
        self.base = base
        self.size = size
        self.stamp = stamp
        self.version = version  # (major, minor, patch, build) or None
        self.debug_id = debug_id

    @property
    def code_id(self):
        return f"{self.stamp:08X}{self.size:X}"


class Minidump:
    """The parts of a minidump this script reads: the module list, the
    exception and the build id stream. Every read is checked against the
    file's size, and so is every stream the directory names, each thread's
    stack and context and each memory range: a dump cut short or damaged is
    refused as not a complete dump."""

    def __init__(self, path):
        self.path = path
        with open(path, "rb") as f:
            self.data = f.read()
        try:
            self._read()
        except (Incomplete, struct.error, UnicodeDecodeError) as error:
            raise Refused(f"{os.path.basename(path)} is not a complete dump "
                          f"({error})")

    def _unpack(self, layout, at):
        size = struct.calcsize(layout)
        if at < 0 or at + size > len(self.data):
            raise Incomplete(f"{size} bytes at {at} of {len(self.data)}")
        return struct.unpack_from(layout, self.data, at)

    def _range(self, rva, size, what):
        if rva < 0 or size < 0 or rva + size > len(self.data):
            raise Incomplete(f"{what}: {size} bytes at {rva} of "
                             f"{len(self.data)}")
        return self.data[rva:rva + size]

    def _read(self):
        if self.data[:4] != b"MDMP":
            raise Refused(f"{os.path.basename(self.path)} is not a minidump")
        _, _, count, directory = self._unpack("<4sIII", 0)
        self.streams = {}
        for index in range(count):
            kind, size, rva = self._unpack("<III", directory + 12 * index)
            self._range(rva, size, f"stream {kind}")
            self.streams.setdefault(kind, (rva, size))
        for kind in (MODULE_LIST, THREAD_LIST, EXCEPTION):
            if kind not in self.streams:
                raise Incomplete(f"no stream {kind}")
        self._check_threads()
        self._check_memory()
        self.modules = self._modules()
        self.exception_code = self._unpack(
            "<I", self.streams[EXCEPTION][0] + 8)[0]
        context_size, context_rva = self._unpack(
            "<II", self.streams[EXCEPTION][0] + 160)
        self._range(context_rva, context_size, "the exception's context")

    def _check_threads(self):
        rva, size = self.streams[THREAD_LIST]
        count = self._unpack("<I", rva)[0]
        if 4 + count * THREAD_SIZE > size:
            raise Incomplete(f"{count} threads in {size} bytes")
        for index in range(count):
            at = rva + 4 + THREAD_SIZE * index
            _, _, _, _, _, stack_size, stack_rva, context_size, context_rva = (
                self._unpack("<IIIIQQIIII", at)[1:])
            self._range(stack_rva, stack_size, f"thread {index}'s stack")
            self._range(context_rva, context_size,
                        f"thread {index}'s context")

    def _check_memory(self):
        if MEMORY_LIST not in self.streams:
            return
        rva, size = self.streams[MEMORY_LIST]
        count = self._unpack("<I", rva)[0]
        if 4 + count * 16 > size:
            raise Incomplete(f"{count} memory ranges in {size} bytes")
        for index in range(count):
            _, data_size, data_rva = self._unpack("<QII", rva + 4 + 16 * index)
            self._range(data_rva, data_size, f"memory range {index}")

    def _string(self, rva):
        length = self._unpack("<I", rva)[0]
        return self._range(rva + 4, length, "a name").decode("utf-16-le")

    def _modules(self):
        rva, size = self.streams[MODULE_LIST]
        count = self._unpack("<I", rva)[0]
        if 4 + count * MODULE_SIZE > size:
            raise Incomplete(f"{count} modules in {size} bytes")
        build_ids = self._build_ids()
        modules = []
        for index in range(count):
            at = rva + 4 + MODULE_SIZE * index
            base, image_size, _, stamp, name_rva = self._unpack("<QIIII", at)
            signature, _, file_ms, file_ls = self._unpack("<IIII", at + 24)
            version = None
            if signature == VERSION_SIGNATURE:
                version = (file_ms >> 16, file_ms & 0xFFFF, file_ls >> 16,
                           file_ls & 0xFFFF)
            cv_size, cv_rva = self._unpack("<II", at + 76)
            path = self._string(name_rva).replace("/", "\\")
            debug_id = self._debug_id(cv_rva, cv_size) or build_ids.get(base)
            modules.append(Module(path.rsplit("\\", 1)[-1], base, image_size,
                                  stamp, version, debug_id))
        return modules

    def _debug_id(self, rva, size):
        if size < 24:
            return None
        record = self._range(rva, 24, "a CodeView record")
        if record[:4] != b"RSDS":
            return None
        age = struct.unpack_from("<I", record, 20)[0]
        return f"{guid_text(record[4:20])}{age:X}"

    def _build_ids(self):
        """{base address: debug id} from the crash handler's stream."""
        if BUILD_ID_STREAM not in self.streams:
            return {}
        rva, size = self.streams[BUILD_ID_STREAM]
        magic, version, count, entry = self._unpack("<IIII", rva)
        if magic != BUILD_ID_MAGIC or version != 1 or entry != BUILD_ID_ENTRY:
            return {}
        if 16 + count * entry > size:
            raise Incomplete(f"{count} build ids in {size} bytes")
        ids = {}
        for index in range(count):
            at = rva + 16 + entry * index
            base = self._unpack("<Q", at)[0]
            guid = self._range(at + 16, 16, "a build id")
            age = self._unpack("<I", at + 32)[0]
            ids[base] = f"{guid_text(guid)}{age:X}"
        return ids

    def module_at(self, address):
        for module in self.modules:
            if module.base <= address < module.base + module.size:
                return module
        return None


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def member(archive, path):
    """The bytes of |path| in the open ZIP |archive|; refused when missing."""
    try:
        return archive.read(path)
    except KeyError:
        raise Refused(f"{os.path.basename(archive.filename)} has no {path}: "
                      "not a symbols archive of this project")


def another_build(what, module, archive, entry_code_id, built):
    return Refused(
        f"{module.name} in the dump (code id {module.code_id}, built "
        f"{stamp_date(module.stamp)}) is not the build in {archive} "
        f"({what} {entry_code_id}, built {built}): symbols of another build")


def check_and_extract(dump, symbols_zip, package_zip, folder):
    """Checks the dump's modules, the archive and the package against the
    index; writes the matching binaries and debug files into |folder|, and
    the package's outside binaries that match the dump. Returns the notes
    to print: ours matched by code id alone."""
    notes = []
    archive = os.path.basename(symbols_zip)
    with zipfile.ZipFile(symbols_zip) as symbols:
        index = json.loads(member(symbols, "symbols.json"))["files"]
        entries = {entry["name"].lower(): entry for entry in index}
        for module in dump.modules:
            entry = entries.get(module.name.lower())
            if entry is None:
                continue
            name = entry["name"]
            binary = member(symbols, f"{name}/{entry['code_id']}/{name}")
            write(folder, name, binary)
            # The code id begins with the TimeDateStamp, the source date.
            built = stamp_date(int(entry["code_id"][:8], 16))
            if module.code_id != entry["code_id"]:
                raise another_build("code id", module, archive,
                                    entry["code_id"], built)
            if module.debug_id is None:
                notes.append(name)
            elif module.debug_id != entry["debug_id"]:
                raise Refused(
                    f"{name} in the dump (debug id {module.debug_id}) is not "
                    f"the build in {archive} (debug id {entry['debug_id']}, "
                    f"of the same source date, {built}): symbols of another "
                    "build")
            if sha256(binary) != entry["sha256"]:
                raise Refused(f"{name} in {archive} does not match its index")
            write(folder, f"{name}.debug", member(symbols, f"{name}.debug"))
            ids = symbol_store.pe_ids(os.path.join(folder, f"{name}.debug"))
            if ids["debug_id"] != entry["debug_id"]:
                raise Refused(
                    f"{name}.debug in {archive} (debug id {ids['debug_id']}) "
                    f"is not of {name} (debug id {entry['debug_id']}): a "
                    "debug file of another build")
    if package_zip:
        extract_package(dump, package_zip, entries, folder)
    link_system_libraries(dump, folder)
    return notes


def extract_package(dump, package_zip, entries, folder):
    """The package's binaries named in the index must be the indexed ones;
    its other binaries that are modules of the dump must be the dump's (code
    id, and debug id where both have one) and are written into |folder|."""
    in_dump = {module.name.lower(): module for module in dump.modules}
    package = os.path.basename(package_zip)
    with zipfile.ZipFile(package_zip) as archive:
        for info in archive.infolist():
            name = info.filename.rsplit("/", 1)[-1]
            entry = entries.get(name.lower())
            if entry:
                if sha256(archive.read(info)) != entry["sha256"]:
                    raise Refused(
                        f"{name} in {package} is not the build of the "
                        "symbols archive: a package of another build")
                continue
            module = in_dump.get(name.lower())
            if module is None or os.path.exists(os.path.join(folder, name)):
                continue
            write(folder, name, archive.read(info))
            try:
                ids = symbol_store.pe_ids(os.path.join(folder, name))
            except pefile.PEFormatError:
                raise Refused(f"{name} in {package} is not a PE file")
            if ids["code_id"] != module.code_id or (
                    module.debug_id and ids["debug_id"] and
                    ids["debug_id"] != module.debug_id):
                raise Refused(
                    f"{name} in the dump (code id {module.code_id}) is not "
                    f"the one in {package} (code id {ids['code_id']}): a "
                    "package of another build")


def link_system_libraries(dump, folder):
    """Links into |folder| each library of the dump that |folder| does not
    hold and that Wine's library folder holds with the same code id (so of
    the same build): lldb unwinds through those frames with their unwind
    data."""
    if not os.path.isdir(WINE_LIBRARIES):
        return
    present = {name.lower(): name for name in os.listdir(WINE_LIBRARIES)}
    for module in dump.modules:
        found = present.get(module.name.lower())
        link = os.path.join(folder, module.name)
        if found is None or os.path.lexists(link):
            continue
        path = os.path.join(WINE_LIBRARIES, found)
        try:
            if symbol_store.pe_ids(path)["code_id"] != module.code_id:
                continue
        except (pefile.PEFormatError, OSError):
            continue  # not a PE file lldb could use
        os.symlink(path, link)


def write(folder, name, data):
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


FRAME = re.compile(r"^frame (\d+)\|(0x[0-9a-fA-F]+)\|([^|]*)\|([^|]*)\|"
                   r"([^|]*)\|([^|]*)\|([^|]*)$")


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


def lldb_quoted(text):
    """|text| as one argument of an lldb command."""
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"').replace(
        "`", "\\`") + '"'


def frames(lldb, dump, dump_path, folder):
    """[(number, module, function, place)] of the crashing thread: the
    function is lldb's, an exported name with its offset, or module+offset;
    the place file:line or "?"."""
    # Braces: a part lldb cannot tell is left empty, not the whole line.
    frame_format = ("frame ${frame.index}|${frame.pc}|"
                    "{${module.file.basename}}|"
                    "{${function.name-with-args}}|{${function.pc-offset}}|"
                    "{${line.file.fullpath}}|{${line.number}}\\n")
    command = [
        lldb, "--batch", "--no-lldbinit",
        "-o", f"settings set target.exec-search-paths {lldb_quoted(folder)}",
        "-o", "settings set target.debug-file-search-paths "
              f"{lldb_quoted(folder)}",
        "-o", f'settings set frame-format "{frame_format}"',
        "-o", f"target create --core {lldb_quoted(dump_path)}",
        "-o", "thread backtrace",
    ]
    done = subprocess.run(command, capture_output=True, text=True,
                          errors="replace", timeout=300)
    found = []
    for line in done.stdout.splitlines():
        match = FRAME.match(line.strip().lstrip("* ").strip())
        if not match:
            continue
        number, pc, module, function, offset, path, line_number = (
            match.groups())
        pc = int(pc, 16)
        in_dump = dump.module_at(pc)
        if not module and in_dump:
            module = in_dump.name
        function = function_name(function)
        offset = re.fullmatch(r"\s*\+\s*(\d+)\s*", offset)
        if function and not path and offset:
            # A symbol without lines (an exported name): the offset shows
            # how far past it the frame is.
            function += f"+0x{int(offset.group(1)):x}"
        if not function:
            function = (f"{module}+0x{pc - in_dump.base:x}" if in_dump
                        else f"0x{pc:x}")
        place = f"{path}:{line_number}" if path else "?"
        found.append((int(number), module or "?", function, place))
    if not found:
        raise Refused("lldb found no stack in the dump; its output:\n" +
                      done.stdout + done.stderr)
    return found


def describe_app(dump):
    """The line naming the crashed app: its executable, version and build
    date (the source date its binaries are stamped with)."""
    executable = next((m for m in dump.modules
                       if m.name.lower().endswith(".exe")), None)
    if executable is None:
        return None
    text = f"app {executable.name}"
    if executable.version:
        major, minor, patch, build = executable.version
        text += f" {major}.{minor}.{patch}+{build}"
    return text + f", built {stamp_date(executable.stamp)}"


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
            notes = check_and_extract(dump, args.symbols, args.package, folder)
            app = describe_app(dump)
            if app:
                print(app)
            print(f"exception 0x{dump.exception_code:08X}")
            for name in notes:
                print(f"note: {name} is matched by code id alone (its source "
                      "date and size): the dump carries no debug id to tell "
                      "it from another build of the same date")
            for number, module, function, place in frames(
                    args.lldb, dump, os.path.abspath(args.dump), folder):
                print(f"#{number:<3} {module:<28} {function}  {place}")
    except BrokenPipeError:
        # The reader (head, less) stopped reading: nothing more to say.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 1
    except (Refused, OSError, zipfile.BadZipFile, KeyError,
            json.JSONDecodeError,
            pefile.PEFormatError) as error:
        print(f"symbolize: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
