#!/usr/bin/env python3
"""What scripts/package.sh ships, read the way a Windows security review
reads it, with Debian's pefile: every PE file of the install folder (the
ZIP) is position independent with high-entropy addresses and DEP, keeps its
relocations, has no section both writable and executable and imports no
system library that Windows would look for in the application's folder
first; the ones the build made carry no symbol table or debug section, and
the host executable imports none of the system libraries it looks up when
first needed.
Each binary the build made has its debug file at the top of the symbols
archive, tied to it by a debug link whose CRC matches, showing stack
protection; a crash address in orvella.exe resolves
through that archive to its function and source file (binutils' addr2line
and nm, not this test's own reading).

The package's sizes are printed against their budgets (ZIP 4.25 MiB, MSI
6.2 MiB with the stand-in engine).

Also the packaging steps on small folders of their own: a file dated 1970
goes into the ZIP dated 1980-01-01; a list of the build's binaries that
cannot be read, or is empty, stops the packaging.

Usage: shipped_binaries_test.py --build WINDOWS_BUILD_DIR --work WORK_DIR
"""
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import unittest
import zipfile
import zlib

import test_main

try:
    import pefile
except ImportError:
    # Debian's python3-pefile is installed for the system's Python; an
    # interpreter of another origin first on PATH (pyenv) finds it there.
    sys.path.append("/usr/lib/python3/dist-packages")
    import pefile

ARGS = None
ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
PACKAGE_PY = os.path.join(ROOT, "packaging", "package.py")
PACKAGE = "orvella-1.0.6+7-windows-x64"
BINUTILS = "x86_64-w64-mingw32-"
MIB = 1048576
BUDGETS = {".zip": 4.25 * MIB, ".msi": 6.2 * MIB}

# The KnownDLLs of Windows 10 and 11 (the registry key Session Manager\
# KnownDLLs, plus ntdll.dll and kernelbase.dll, which the loader always maps
# from System32): the loader takes these from System32 only, wherever the
# executable is.
KNOWN_DLLS = {
    "advapi32.dll", "clbcatq.dll", "combase.dll", "comdlg32.dll",
    "coml2.dll", "difxapi.dll", "gdi32.dll", "gdiplus.dll", "imagehlp.dll",
    "imm32.dll", "kernel32.dll", "kernelbase.dll", "msctf.dll", "msvcrt.dll",
    "normaliz.dll", "nsi.dll", "ntdll.dll", "ole32.dll", "oleaut32.dll",
    "psapi.dll", "rpcrt4.dll", "sechost.dll", "setupapi.dll", "shcore.dll",
    "shell32.dll", "shlwapi.dll", "user32.dll", "wldap32.dll", "ws2_32.dll",
}
# System libraries that are not KnownDLLs but may still be imported, each
# with the reason it is safe. Empty: such a library (dwmapi.dll, for one) is
# loaded at run time from System32 (LoadLibraryExW with
# LOAD_LIBRARY_SEARCH_SYSTEM32) instead, because an import by name is looked
# for in the application's folder first.
ALLOWED_SYSTEM_IMPORTS = {}
# System libraries the host executable uses but must not import: each is
# looked up when first needed (or is loaded by another import anyway), since
# an import is resolved before the entry point, in the import table's order,
# and under Wine an upper-case import name costs a search of the
# application's folder and System32 on every start.
HOST_LOOKED_UP_LIBRARIES = {
    "advapi32.dll", "dbghelp.dll", "dwmapi.dll", "shcore.dll",
    "shell32.dll", "shlwapi.dll",
}

DYNAMIC_BASE = 0x0040
HIGH_ENTROPY_VA = 0x0020
NX_COMPAT = 0x0100
TERMINAL_SERVER_AWARE = 0x8000
RELOCS_STRIPPED = 0x0001
MEM_EXECUTE = 0x20000000
MEM_WRITE = 0x80000000


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True,
                          timeout=600, **kwargs)


def is_pe(path):
    with open(path, "rb") as f:
        head = f.read(64)
        if len(head) < 64 or head[:2] != b"MZ":
            return False
        f.seek(struct.unpack_from("<I", head, 0x3C)[0])
        return f.read(4) == b"PE\0\0"


def section_names(pe):
    """The sections' full names: a name longer than eight characters is
    stored as "/offset" into the COFF string table, which follows the
    symbol table."""
    names = []
    table = (pe.FILE_HEADER.PointerToSymbolTable +
             18 * pe.FILE_HEADER.NumberOfSymbols)
    data = pe.__data__
    for section in pe.sections:
        name = section.Name.rstrip(b"\0").decode("ascii", "replace")
        if name.startswith("/") and name[1:].isdigit():
            start = table + int(name[1:])
            name = data[start:data.find(b"\0", start)].decode("ascii")
        names.append(name)
    return names


def imported_libraries(pe):
    pe.parse_data_directories(directories=[
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"],
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT"]])
    entries = (getattr(pe, "DIRECTORY_ENTRY_IMPORT", []) +
               getattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT", []))
    return {entry.dll.decode("ascii").lower() for entry in entries}


def imported_functions(pe):
    """Names imported by |pe|, after imported_libraries parsed them."""
    entries = (getattr(pe, "DIRECTORY_ENTRY_IMPORT", []) +
               getattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT", []))
    return {i.name.decode("ascii") for entry in entries
            for i in entry.imports if i.name}


def unzip(archive, folder):
    shutil.rmtree(folder, ignore_errors=True)
    subprocess.run(["unzip", "-q", archive, "-d", folder], check=True,
                   timeout=120)
    return os.path.join(folder, "orvella")


# An attribute line of objdump's DWARF dump: "<d>   DW_AT_name : VALUE",
# where VALUE may be "(indirect string, offset: 0x1f): TEXT".
ATTRIBUTE = re.compile(r"\s*<\w+>\s+(DW_AT_producer|DW_AT_name)\s*:\s*"
                       r"(?:\(indirect[^)]*\):\s*)?(.*)")


def own_compile_units(debug):
    """(source, producer) of each compile unit in |debug| built from this
    tree's sources: the producer records the compiler's options, so a unit
    compiled without stack protection shows, even one whose functions needed
    no guard (and so reference none). The toolchain's own run-time units lie
    outside the tree."""
    out = run([BINUTILS + "objdump", "--dwarf=info", "--dwarf-depth=1",
               debug]).stdout
    units, unit = [], None
    for line in out.splitlines():
        if "DW_TAG_compile_unit" in line:
            unit = {}
            units.append(unit)
        elif unit is not None:
            match = ATTRIBUTE.match(line)
            if match and match.group(1) not in unit:
                unit[match.group(1)] = match.group(2).strip()
    # The build writes the source folder as /orvella/source in debug data.
    root = "/orvella/source/"
    return [(u.get("DW_AT_name", ""), u.get("DW_AT_producer", ""))
            for u in units if u.get("DW_AT_name", "").startswith(root)]


class ShippedBinariesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        work = os.path.join(ARGS.work, "package")
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        cls.dist = os.path.join(work, "dist")
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("ORVELLA_SIGN_")}
        cls.packaged = run([os.path.join(ROOT, "scripts", "package.sh"),
                            "--from-build", ARGS.build, "--dist", cls.dist],
                           env=env)
        if cls.packaged.returncode != 0:
            return
        cls.install = unzip(os.path.join(cls.dist, PACKAGE + ".zip"),
                            os.path.join(work, "install"))
        # The symbols archive (a symbol store, its debug files at the top),
        # and the debug files unzipped into the install folder: each lands
        # beside its binary, where the tools look for it.
        symbols_zip = os.path.join(cls.dist, PACKAGE + "-symbols.zip")
        cls.symbols = os.path.join(work, "symbols")
        subprocess.run(["unzip", "-q", symbols_zip, "-d", cls.symbols],
                       check=True, timeout=120)
        cls.together = os.path.join(work, "together")
        shutil.copytree(cls.install, cls.together)
        subprocess.run(["unzip", "-q", "-j", symbols_zip, "*.debug", "-x",
                        ".build-id/*", "-d", cls.together], check=True,
                       timeout=120)
        with open(os.path.join(ARGS.build, "package-info.json")) as f:
            info = json.load(f)
        cls.own_binaries = info["own_binaries"]
        cls.standin_engine = info["standin_engine"]
        cls.shipped = []
        for folder, _, files in os.walk(cls.install):
            for name in files:
                path = os.path.join(folder, name)
                if is_pe(path):
                    cls.shipped.append(os.path.relpath(path, cls.install))
        cls.shipped.sort()

    def setUp(self):
        self.assertEqual(self.packaged.returncode, 0,
                         self.packaged.stdout + self.packaged.stderr)

    def test_every_shipped_pe_is_hardened_and_stripped(self):
        self.assertIn("orvella.exe", self.shipped)
        self.assertLessEqual(set(self.own_binaries), set(self.shipped))
        shipped_names = {os.path.basename(p).lower() for p in self.shipped}
        for relative in self.shipped:
            with self.subTest(binary=relative):
                pe = pefile.PE(os.path.join(self.install, relative),
                               fast_load=True)
                flags = pe.OPTIONAL_HEADER.DllCharacteristics
                for flag, name in ((DYNAMIC_BASE, "DYNAMIC_BASE"),
                                   (HIGH_ENTROPY_VA, "HIGH_ENTROPY_VA"),
                                   (NX_COMPAT, "NX_COMPAT")):
                    self.assertTrue(flags & flag, f"{relative}: no {name}")
                if relative.endswith(".exe"):
                    self.assertTrue(flags & TERMINAL_SERVER_AWARE)
                relocations = pe.OPTIONAL_HEADER.DATA_DIRECTORY[
                    pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]]
                self.assertGreater(relocations.Size, 0, "no relocations")
                self.assertFalse(pe.FILE_HEADER.Characteristics &
                                 RELOCS_STRIPPED)
                names = section_names(pe)
                for section, name in zip(pe.sections, names):
                    both = MEM_WRITE | MEM_EXECUTE
                    self.assertNotEqual(section.Characteristics & both, both,
                                        f"{name} is writable and executable")
                # Stripped, if the build made it (a binary from outside ships
                # as given): no symbols; the string table may remain, for
                # the long name of the debug link's section.
                if relative in self.own_binaries:
                    self.assertEqual(pe.FILE_HEADER.NumberOfSymbols, 0)
                    debug = [n for n in names
                             if n.startswith((".debug", ".zdebug"))]
                    self.assertEqual(debug, [])
                for library in imported_libraries(pe):
                    allowed = (library in shipped_names or
                               library in KNOWN_DLLS or
                               library in ALLOWED_SYSTEM_IMPORTS or
                               library.startswith(("api-ms-win-",
                                                   "ext-ms-win-")))
                    self.assertTrue(allowed, f"{relative} imports {library}, "
                                    "neither a KnownDLL nor shipped")
                # Start-up: the stack guard is seeded without starting the
                # CryptoAPI provider (rsaenh.dll and its kin) in every
                # module, and sections stay page-aligned in the file through
                # stripping, so the loader can map them.
                if relative in self.own_binaries:
                    self.assertNotIn("CryptAcquireContextA",
                                     imported_functions(pe), relative)
                    self.assertEqual(pe.OPTIONAL_HEADER.FileAlignment, 4096)
                if relative == "orvella.exe":
                    self.assertEqual(
                        imported_libraries(pe) & HOST_LOOKED_UP_LIBRARIES,
                        set())
                # The crash watcher, started beside every running host,
                # stays small: Windows' kernel and the C run-time only.
                if relative == "orvella_crash_watcher.exe":
                    self.assertEqual(imported_libraries(pe),
                                     {"kernel32.dll", "msvcrt.dll"})

    def test_each_own_binary_has_its_debug_file_with_stack_protection(self):
        debug_files = sorted(name for name in os.listdir(self.symbols)
                             if name.endswith(".debug"))
        self.assertEqual(debug_files,
                         sorted(b + ".debug" for b in self.own_binaries))
        for binary in self.own_binaries:
            with self.subTest(binary=binary):
                debug = os.path.join(self.symbols, binary + ".debug")
                pe = pefile.PE(os.path.join(self.install, binary),
                               fast_load=True)
                (content,) = [section.get_data()[:section.Misc_VirtualSize]
                              for section, name in zip(pe.sections,
                                                       section_names(pe))
                              if name == ".gnu_debuglink"]
                name, crc = content[:content.index(b"\0")], content[-4:]
                self.assertEqual(name.decode(), os.path.basename(debug))
                with open(debug, "rb") as f:
                    self.assertEqual(struct.unpack("<I", crc)[0],
                                     zlib.crc32(f.read()))
                units = own_compile_units(debug)
                self.assertTrue(units, f"{binary}: no compile unit of ours")
                for name, producer in units:
                    self.assertIn("-fstack-protector-strong", producer,
                                  f"{binary}: {name} without stack protection")

    def test_crash_address_resolves_through_the_symbols_archive(self):
        debug = os.path.join(self.symbols, "orvella.exe.debug")
        symbols = run([BINUTILS + "nm", debug]).stdout.splitlines()
        (start,) = [int(line.split()[0], 16) for line in symbols
                    if line.endswith(" T wWinMain")]
        # An address inside wWinMain, given to the shipped executable: the
        # tool follows its debug link to the debug file beside it.
        resolved = run([BINUTILS + "addr2line", "-f", "-e",
                        os.path.join(self.together, "orvella.exe"),
                        hex(start + 8)])
        self.assertEqual(resolved.returncode, 0, resolved.stderr)
        function, place = resolved.stdout.splitlines()
        self.assertEqual(function, "wWinMain")
        self.assertRegex(place, r"/shell/main\.cc:\d+$")
        # The shipped executable alone knows no functions.
        alone = run([BINUTILS + "addr2line", "-f", "-e",
                     os.path.join(self.install, "orvella.exe"),
                     hex(start + 8)])
        self.assertEqual(alone.stdout.splitlines()[0], "??")

    def test_package_sizes_against_their_budgets(self):
        if not self.standin_engine:
            self.skipTest("the budgets are for the stand-in engine")
        for suffix, budget in BUDGETS.items():
            size = os.path.getsize(os.path.join(self.dist, PACKAGE + suffix))
            print(f"\n{PACKAGE}{suffix}: {size / MIB:.2f} MiB, budget "
                  f"{budget / MIB:.2f} MiB with the stand-in engine "
                  f"({size / budget:.0%})", end="")


def write(path, text=""):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


class PackagingStepsTest(unittest.TestCase):
    def setUp(self):
        self.work = os.path.join(ARGS.work, "steps", self.id().split(".")[-1])
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)
        self.info = os.path.join(self.work, "package-info.json")
        with open(self.info, "w") as f:
            json.dump({"name": "orvella", "executable": "orvella.exe",
                       "own_binaries": ["orvella.exe"],
                       "standin_engine": True, "plugin_modules": [],
                       "plugins_from": "stand-in plugins"}, f)

    def test_zip_entries_dated_the_source_date_whatever_the_files(self):
        # Entries were dated by the files' modification times, in the local
        # time zone, with modes from the umask: a package per checkout.
        folder = os.path.join(self.work, "install")
        for name, seconds, mode in (("data/app.so", 0, 0o600),
                                    ("orvella.exe", 1e9, 0o700)):
            write(os.path.join(folder, name), name)
            os.utime(os.path.join(folder, name), (seconds, seconds))
            os.chmod(os.path.join(folder, name), mode)
        for source_date, date_time in (
                # Before 1980: the earliest date the ZIP format has.
                (0, (1980, 1, 1, 0, 0, 0)),
                # Later: in UTC, to the two seconds the format resolves.
                (1000000001, (2001, 9, 9, 1, 46, 40))):
            with self.subTest(source_date=source_date):
                archive = os.path.join(self.work, f"{source_date}.zip")
                made = run([sys.executable, PACKAGE_PY, "zip", folder,
                            self.info, archive, "--source-date",
                            str(source_date)],
                           env={**os.environ, "TZ": "Asia/Kolkata"})
                self.assertEqual(made.returncode, 0, made.stderr)
                with zipfile.ZipFile(archive) as read:
                    entries = {i.filename: i for i in read.infolist()}
                    self.assertEqual(read.read("orvella/data/app.so"),
                                     b"data/app.so")
                self.assertEqual(list(entries), ["orvella/orvella.exe",
                                                 "orvella/data/app.so"])
                for name, mode in (("orvella/orvella.exe", 0o100755),
                                   ("orvella/data/app.so", 0o100644)):
                    self.assertEqual(entries[name].date_time, date_time)
                    self.assertEqual(entries[name].external_attr >> 16, mode)
        listed = run(["unzip", "-l", os.path.join(self.work, "0.zip")])
        self.assertIn("1980-01-01 00:00   orvella/data/app.so",
                      listed.stdout)

    def test_unreadable_or_empty_binary_list_stops_the_packaging(self):
        # A build folder holding only what --from-build reads: its install
        # script (installing nothing) and package-info.json.
        write(os.path.join(self.work, "cmake_install.cmake"),
              'file(INSTALL "${CMAKE_CURRENT_LIST_DIR}/orvella.exe" '
              'DESTINATION "${CMAKE_INSTALL_PREFIX}")\n')
        write(os.path.join(self.work, "orvella.exe"), "MZ")
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("ORVELLA_SIGN_")}
        for own, message in (
                (None, "strip failed: the list of binaries this build made "
                       f"cannot be read from {self.info}"),
                ([], f"strip failed: {self.info} lists no binaries this "
                     "build made")):
            with self.subTest(own_binaries=own):
                info = {"name": "orvella", "version": "1.0.6+7",
                        "executable": "orvella.exe", "standin_engine": True,
                        "plugin_modules": [], "plugins_from": "stand-in plugins"}
                if own is not None:
                    info["own_binaries"] = own
                with open(self.info, "w") as f:
                    json.dump(info, f)
                dist = os.path.join(self.work, "dist")
                failed = run([os.path.join(ROOT, "scripts", "package.sh"),
                              "--from-build", self.work, "--dist", dist],
                             env=env)
                self.assertNotEqual(failed.returncode, 0)
                self.assertIn(f"package: {message}\n", failed.stderr)
                self.assertNotIn("package: sign", failed.stdout)
                self.assertFalse(os.path.exists(dist))


def main():
    global ARGS
    ARGS = test_main.options("--build", "--work")
    test_main.run()


if __name__ == "__main__":
    main()
