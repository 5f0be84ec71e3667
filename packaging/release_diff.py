#!/usr/bin/env python3
"""Compares two packages of the app byte for byte and, where they differ,
names the first field that does, for scripts/verify-release.sh.

  release_diff.py EXPECTED ACTUAL

Prints nothing and exits 0 when the files are the same bytes; otherwise
prints one line, "NAME: FIELD", and exits 1. FIELD follows the file's
format, down to the innermost file that differs:
  PE files (.exe, .dll)  "PE stamp" (the COFF header's TimeDateStamp),
                         "export stamp", "section NAME", "overlay" (data
                         after the sections), "signature" (the
                         Authenticode certificate table), "headers"
  ZIP archives           "ZIP entry NAME" with its "date", "mode",
                         "missing" or "extra", or the entry's own field
  Windows Installer      "MSI stream NAME", "MSI table NAME", "summary
                         information"; within the cabinet "cabinet file
                         NAME" with its "date" or its own field
  anything else          "byte N" (the first that differs, from 0)
"""
import io
import os
import struct
import subprocess
import sys
import tempfile
import zipfile

OLE_MAGIC = b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1"


def first_byte(a, b):
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return f"byte {i}"
    return f"byte {min(len(a), len(b))} (lengths {len(a)} and {len(b)})"


class Pe:
    """The parts of a PE image that a rebuild can differ in."""

    def __init__(self, data):
        (pe,) = struct.unpack_from("<I", data, 0x3C)
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("not a PE file")
        (self.sections_count, self.stamp, optional_size) = struct.unpack_from(
            "<2xHI8xH", data, pe + 4)
        optional = pe + 24
        (magic,) = struct.unpack_from("<H", data, optional)
        directories = optional + (112 if magic == 0x20B else 96)
        self.directories = [struct.unpack_from("<II", data, directories + 8 * i)
                            for i in range(16)]
        table = optional + optional_size
        self.sections = []
        self.sections_end = table + 40 * self.sections_count
        for i in range(self.sections_count):
            name, virtual_size, address, raw_size, raw = struct.unpack_from(
                "<8sIIII", data, table + 40 * i)
            self.sections.append((name.rstrip(b"\0").decode("latin-1"),
                                  address, virtual_size,
                                  data[raw:raw + raw_size]))
            if raw_size:
                self.sections_end = max(self.sections_end, raw + raw_size)
        self.data = data

    def overlay(self):
        """What follows the sections in the file, without the signature:
        an installer's data."""
        offset, size = self.directories[4]
        end = offset if size else len(self.data)
        return self.data[self.sections_end:end]

    def export_stamp(self):
        rva, size = self.directories[0]
        # None also where the directory's section has no bytes in the file
        # (a debug file made by objcopy --only-keep-debug).
        for _, address, virtual_size, body in self.sections:
            offset = rva - address + 4
            if size and address <= rva < address + virtual_size:
                if offset + 4 > len(body):
                    return None
                return struct.unpack_from("<I", body, offset)[0]
        return None

    def signature(self):
        offset, size = self.directories[4]  # a file offset, not an RVA
        return self.data[offset:offset + size]


def pe_difference(a, b):
    try:
        x, y = Pe(a), Pe(b)
    except (ValueError, struct.error):
        return None
    if x.stamp != y.stamp:
        return f"PE stamp ({x.stamp:08X} and {y.stamp:08X})"
    if x.export_stamp() != y.export_stamp():
        return "export stamp"
    if [s[0] for s in x.sections] != [s[0] for s in y.sections]:
        return "section table"
    for (name, _, _, body), (_, _, _, other) in zip(x.sections, y.sections):
        if body != other:
            return f"section {name}"
    if x.overlay() != y.overlay():
        return "overlay (the data after the sections: a setup program's)"
    if x.signature() != y.signature():
        return "signature"
    return "headers"


def zip_difference(a, b):
    x, y = zipfile.ZipFile(io.BytesIO(a)), zipfile.ZipFile(io.BytesIO(b))
    expected = {i.filename: i for i in x.infolist()}
    actual = {i.filename: i for i in y.infolist()}
    for name in sorted(expected.keys() | actual.keys()):
        if name not in actual:
            return f"ZIP entry {name}: missing"
        if name not in expected:
            return f"ZIP entry {name}: extra"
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
    """{name: (date, time)} of a cabinet's CFFILE entries."""
    (files_offset,) = struct.unpack_from("<I", data, 16)
    (count,) = struct.unpack_from("<H", data, 28)
    found, offset = {}, files_offset
    for _ in range(count):
        date, time_ = struct.unpack_from("<HH", data, offset + 10)
        end = data.index(b"\0", offset + 16)
        found[data[offset + 16:end].decode("latin-1")] = (date, time_)
        offset = end + 1
    return found


def msi_info(*args):
    return subprocess.run(["msiinfo", *args], capture_output=True,
                          check=True).stdout


def msi_difference(a, b):
    with tempfile.TemporaryDirectory() as work:
        paths = []
        for tag, data in (("expected", a), ("actual", b)):
            path = os.path.join(work, tag + ".msi")
            with open(path, "wb") as f:
                f.write(data)
            paths.append(path)
        x, y = paths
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
            if name.endswith(".cab"):
                return f"MSI stream {name}: {cabinet_difference(x, y, one, two)}"
            return f"MSI stream {name}: {difference(one, two)}"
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
    # The files themselves, as msiextract installs them.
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
                    return f"cabinet file {relative}: missing"
                with open(other, "rb") as f:
                    inner = difference(expected, f.read())
                if inner:
                    return f"cabinet file {relative}: {inner}"
    return "cabinet headers"


def difference(a, b):
    """None when |a| and |b| are the same bytes, else the first field of
    theirs that differs."""
    if a == b:
        return None
    if a[:2] == b[:2] == b"MZ":
        found = pe_difference(a, b)
        if found:
            return found
    if a[:4] == b[:4] == b"PK\x03\x04":
        return zip_difference(a, b)
    if a[:8] == b[:8] == OLE_MAGIC:
        return msi_difference(a, b)
    return first_byte(a, b)


def main():
    if len(sys.argv) != 3 or sys.argv[1] in ("-h", "--help"):
        print(__doc__.split("\n\n")[1].strip())
        return 0 if sys.argv[1:2] in (["-h"], ["--help"]) else 2
    with open(sys.argv[1], "rb") as f:
        expected = f.read()
    with open(sys.argv[2], "rb") as f:
        actual = f.read()
    found = difference(expected, actual)
    if found:
        print(f"{os.path.basename(sys.argv[1])}: {found}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
