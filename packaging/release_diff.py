#!/usr/bin/env python3
"""Compares a release with its rebuild byte for byte and, where they
differ, names the first field that does, for scripts/verify-release.sh.

  release_diff.py RELEASED REBUILT
      two packages, the release's and the rebuild's: prints nothing and
      exits 0 when they are the same bytes; otherwise prints one line,
      "NAME: FIELD", and exits 1
  release_diff.py RELEASE_DIR REBUILT_DIR
      the verdict on a release: for each package a build makes
      (release_packages.PACKAGES, named as in REBUILT_DIR), "same NAME" or
      "differs NAME: FIELD" (FIELD "missing from the release" when the
      release lacks it, "not made by the rebuild" when the rebuild does),
      "differs NAME: not made by a build" for any other file of
      RELEASE_DIR; then "reproduced" (exit 0) only when every
      package was compared and is the same, else "not reproduced" (exit 1)

FIELD follows the file's format, down to the innermost file that differs:
  PE files (.exe, .dll)  "PE stamp" (the COFF header's TimeDateStamp),
                         "export stamp", "section NAME", "overlay" (data
                         after the sections), "signature" (the
                         Authenticode certificate table), "headers"
  setup programs         "setup program file NAME" with "only in the
                         release", "only in the rebuild" or the file's own
                         field, when the installed files differ
  ZIP archives           "ZIP entry NAME" with its "date", "mode",
                         "only in the release", "only in the rebuild", or
                         the entry's own field
  Windows Installer      "MSI stream NAME", "MSI table NAME", "summary
                         information"; within the cabinet "cabinet file
                         NAME" with its "date" or its own field
  anything else          "byte N" (the first that differs, from 0)
Two files are the same only when their bytes are: a field that cannot be
read still gives a difference ("byte N"). A name read from a package that
could reach outside the folder it is unpacked into (release_packages)
makes the release "not a release of this project" (exit 1), before any
file is unpacked.
"""
import io
import os
import subprocess
import sys
import tempfile
import zipfile

import release_packages
from release_packages import NotARelease
from system_pefile import pefile

OLE_MAGIC = b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1"
NSIS_MARKER = b"\xef\xbe\xad\xdeNullsoftInst"
CERTIFICATE_TABLE = 4  # a file offset, not an address


def first_byte(a, b):
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return f"byte {i}"
    return f"byte {min(len(a), len(b))} (lengths {len(a)} and {len(b)})"


class Pe:
    """The parts of a PE image that a rebuild can differ in, read by
    pefile; pefile.PEFormatError when |data| is no PE image."""

    def __init__(self, data):
        self.image = pefile.PE(data=data, fast_load=True)
        self.stamp = self.image.FILE_HEADER.TimeDateStamp
        self.sections = [
            (s.Name.rstrip(b"\0").decode("latin-1"),
             data[s.PointerToRawData:s.PointerToRawData + s.SizeOfRawData])
            for s in self.image.sections]
        self.sections_end = max(
            [self.image.sections[-1].get_file_offset() + 40
             if self.image.sections else 0] +
            [s.PointerToRawData + s.SizeOfRawData
             for s in self.image.sections if s.SizeOfRawData])
        self.data = data

    def _certificate_table(self):
        entry = self.image.OPTIONAL_HEADER.DATA_DIRECTORY[CERTIFICATE_TABLE]
        return entry.VirtualAddress, entry.Size

    def overlay(self):
        """What follows the sections in the file, without the signature:
        an installer's data."""
        offset, size = self._certificate_table()
        end = offset if size else len(self.data)
        return self.data[self.sections_end:end]

    def export_stamp(self):
        """The export directory's TimeDateStamp; None without one, also
        where its section has no bytes in the file (a debug file made by
        objcopy --only-keep-debug)."""
        self.image.parse_data_directories(directories=[
            pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_EXPORT"]])
        exports = getattr(self.image, "DIRECTORY_ENTRY_EXPORT", None)
        return exports.struct.TimeDateStamp if exports else None

    def signature(self):
        offset, size = self._certificate_table()
        return self.data[offset:offset + size]


def pe_difference(a, b):
    try:
        x, y = Pe(a), Pe(b)
    except pefile.PEFormatError:
        return None
    if x.stamp != y.stamp:
        return f"PE stamp ({x.stamp:08X} and {y.stamp:08X})"
    if x.export_stamp() != y.export_stamp():
        return "export stamp"
    if [s[0] for s in x.sections] != [s[0] for s in y.sections]:
        return "section table"
    for (name, body), (_, other) in zip(x.sections, y.sections):
        if body != other:
            return f"section {name}"
    if x.overlay() != y.overlay():
        if NSIS_MARKER in x.overlay() and NSIS_MARKER in y.overlay():
            return setup_difference(a, b) or "overlay (the setup program's data)"
        return "overlay (the data after the sections)"
    if x.signature() != y.signature():
        return "signature"
    return "headers"


def _written(work, tag, data):
    path = os.path.join(work, tag)
    with open(path, "wb") as f:
        f.write(data)
    return path


def setup_difference(a, b):
    """The first installed file in which two NSIS setup programs differ, as
    7-Zip unpacks them; None when their files are the same."""
    with tempfile.TemporaryDirectory() as work:
        contents = []
        for tag, data in (("expected", a), ("actual", b)):
            folder = os.path.join(work, tag + "-files")
            paths = release_packages.extract_setup(
                _written(work, tag + ".exe", data), folder)
            contents.append((folder, set(paths)))
        (x, expected), (y, actual) = contents
        for path in sorted(expected | actual):
            if path not in actual:
                return f"setup program file {path}: only in the release"
            if path not in expected:
                return f"setup program file {path}: only in the rebuild"
            with open(os.path.join(x, path), "rb") as f:
                one = f.read()
            with open(os.path.join(y, path), "rb") as f:
                inner = difference(one, f.read())
            if inner:
                return f"setup program file {path}: {inner}"
    return None


def zip_difference(a, b):
    x, y = zipfile.ZipFile(io.BytesIO(a)), zipfile.ZipFile(io.BytesIO(b))
    for archive in (x, y):
        names = release_packages.zip_names(archive)
        for name in names:
            if names.count(name) > 1:
                return f"ZIP entry {name}: appears twice"
    expected = {i.filename: i for i in x.infolist()}
    actual = {i.filename: i for i in y.infolist()}
    for name in sorted(expected.keys() | actual.keys()):
        if name not in actual:
            return f"ZIP entry {name}: only in the release"
        if name not in expected:
            return f"ZIP entry {name}: only in the rebuild"
        i, j = expected[name], actual[name]
        if i.date_time != j.date_time:
            return f"ZIP entry {name}: date ({i.date_time} and {j.date_time})"
        if i.external_attr != j.external_attr:
            return f"ZIP entry {name}: mode"
        inner = difference(x.read(name), y.read(name))
        if inner:
            return f"ZIP entry {name}: {inner}"
    if [i.filename for i in x.infolist()] != [i.filename
                                              for i in y.infolist()]:
        return "ZIP entry order"
    return "ZIP headers"


def cabinet_files(data):
    """{name: modification time "YYYY-MM-DD HH:MM:SS"} of a cabinet's
    files, as 7-Zip reads them."""
    with tempfile.TemporaryDirectory() as work:
        listing = release_packages.archive_listing(
            _written(work, "files.cab", data), "Cab")
    return {fields["Path"]: fields.get("Modified") for fields in listing}


def msi_info(*args):
    return subprocess.run(["msiinfo", *args], capture_output=True,
                          check=True).stdout


def msi_difference(a, b):
    with tempfile.TemporaryDirectory() as work:
        x, y = (_written(work, tag + ".msi", data)
                for tag, data in (("expected", a), ("actual", b)))
        # The files first: a changed file changes the tables that describe
        # it and the codes derived from it too.
        names = msi_info("streams", x).decode().split("\n")
        if names != msi_info("streams", y).decode().split("\n"):
            return "MSI stream list"
        for name in filter(None, names):
            one, two = msi_info("extract", x, name), msi_info("extract", y,
                                                              name)
            if one == two:
                continue
            shown = name.encode("unicode_escape").decode()
            if name.endswith(".cab"):
                return (f"MSI stream {shown}: "
                        f"{cabinet_difference(x, y, one, two)}")
            return f"MSI stream {shown}: {difference(one, two)}"
        tables = msi_info("tables", x).decode().split()
        for table in sorted(tables):
            if msi_info("export", x, table) != msi_info("export", y, table):
                return f"MSI table {table}"
        if msi_info("suminfo", x) != msi_info("suminfo", y):
            return "summary information"
    return "MSI storage (a stream msiinfo does not show, such as the signature)"


def cabinet_difference(x_msi, y_msi, one, two):
    dates, others = cabinet_files(one), cabinet_files(two)
    for name in sorted(dates):
        if dates[name] != others.get(name):
            return f"cabinet file {name}: date"
    # The files themselves, as msiextract installs them, once their names
    # are checked.
    for msi in (x_msi, y_msi):
        release_packages.msi_names(msi)
    with tempfile.TemporaryDirectory() as work:
        folders = []
        for tag, path in (("expected", x_msi), ("actual", y_msi)):
            folder = os.path.join(work, tag)
            subprocess.run(["msiextract", "-C", folder, path],
                           capture_output=True, check=True)
            folders.append(folder)
        for folder, _, names in sorted(os.walk(folders[0])):
            for name in sorted(names):
                relative = os.path.relpath(os.path.join(folder, name),
                                           folders[0])
                with open(os.path.join(folders[0], relative), "rb") as f:
                    expected = f.read()
                other = os.path.join(folders[1], relative)
                if not os.path.exists(other):
                    return f"cabinet file {relative}: only in the release"
                with open(other, "rb") as f:
                    inner = difference(expected, f.read())
                if inner:
                    return f"cabinet file {relative}: {inner}"
    return "cabinet headers"


def field_difference(a, b):
    if a[:2] == b[:2] == b"MZ":
        found = pe_difference(a, b)
        if found:
            return found
    if a[:4] == b[:4] == b"PK\x03\x04":
        return zip_difference(a, b)
    if a[:8] == b[:8] == OLE_MAGIC:
        return msi_difference(a, b)
    return None


def difference(a, b):
    """None when |a| and |b| are the same bytes, else the first field of
    theirs that differs ("byte N" when their format cannot be read: a
    tampered file may not be). NotARelease propagates."""
    if a == b:
        return None
    try:
        found = field_difference(a, b)
    except NotARelease:
        raise
    except Exception:  # noqa: BLE001 - any fault of a reader: bytes it is
        found = None
    return found or first_byte(a, b)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def verdict(release, rebuilt):
    """The lines of the verdict on the release folder |release| against
    the rebuild's packages in |rebuilt|, and whether it is reproduced."""
    names = release_packages.package_names(
        release_packages.release_base(rebuilt))
    present = sorted(os.listdir(release))
    lines = []
    for name in names:
        ours, theirs = (os.path.join(rebuilt, name),
                        os.path.join(release, name))
        if not os.path.isfile(theirs):
            lines.append(f"differs {name}: missing from the release")
        elif not os.path.isfile(ours):
            lines.append(f"differs {name}: not made by the rebuild")
        else:
            found = difference(read(theirs), read(ours))
            lines.append(f"differs {name}: {found}" if found
                         else f"same {name}")
    lines += [f"differs {name}: not made by a build"
              for name in present if name not in names]
    return lines, all(line.startswith("same ") for line in lines)


def main():
    args = sys.argv[1:]
    if len(args) != 2 or args[0] in ("-h", "--help"):
        print(__doc__.split("\n\n")[1].strip())
        return 0 if args[:1] in (["-h"], ["--help"]) else 2
    expected, actual = args
    try:
        if os.path.isdir(expected) and os.path.isdir(actual):
            lines, reproduced = verdict(expected, actual)
            print("\n".join(lines + ["reproduced" if reproduced
                                     else "not reproduced"]))
            return 0 if reproduced else 1
        found = difference(read(expected), read(actual))
    except NotARelease as fault:
        print(f"not a release of this project: {fault}")
        return 1
    except release_packages.UnusableFolder as fault:
        print(f"release_diff.py: {fault}", file=sys.stderr)
        return 2
    if found:
        print(f"{os.path.basename(expected)}: {found}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
