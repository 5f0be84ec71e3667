#!/usr/bin/env python3
"""The symbols archive's content: a symbol store of the binaries this build
made, for scripts/package.sh.

  symbol_store.py make --stage DIR --info PACKAGE_INFO --debug DIR
                       --pdbs DIR [--pdbs DIR...] OUT_DIR
      lays out OUT_DIR (which must not exist) from the shipped binaries in
      the install folder DIR (stripped, and signed where the package is),
      their debug files (DIR/NAME.debug) and their PDB files (found by the
      name in each binary's CodeView record, in the first --pdbs folder that
      has it)
  symbol_store.py zip STORE_DIR OUT.zip [--source-date SECONDS]
      the store as a ZIP: entries sorted, dated at the source date (default
      1980-01-01), the .build-id links kept as symbolic links
  symbol_store.py ids FILE
      prints a PE file's code id, debug id and PDB name, one a line

The layout, which Windows debuggers (a symbol path "srv*FOLDER"), lldb and
gdb read as it is:

  NAME.pdb/<GUID><AGE>/NAME.pdb        the PDB (public symbols)
  NAME.exe|dll/<TIMESTAMP><SIZE>/NAME  the shipped binary
  NAME.debug                           the DWARF debug file
  .build-id/<xx>/<rest>.debug          links to it by debug id: lldb's form
                                       (GUID and age, 40 hex digits) and
                                       gdb's (the GUID, 32 hex digits)
  symbols.json                         {"files": [{"name", "code_id",
                                       "debug_id", "sha256", "pdb"}, ...]}
                                       sorted by name

GUID: 32 upper-case hex digits in the order Windows prints a GUID; AGE in
upper-case hex; TIMESTAMP: the PE TimeDateStamp as 8 upper-case hex digits;
SIZE: SizeOfImage in upper-case hex without leading zeros. A binary without
a CodeView record, a debug file whose record differs from its binary's, or
a missing PDB stops the making, naming the file.
"""
import argparse
import json
import os
import shutil
import stat
import struct
import sys
import time
import zipfile

from package import file_sha256

from system_pefile import pefile

CODEVIEW = 2  # IMAGE_DEBUG_TYPE_CODEVIEW


class StoreError(Exception):
    pass


def codeview(pe):
    """(GUID text, age, PDB file name) of a PE file's CodeView (RSDS)
    record, read from its bytes; None without one."""
    for entry in getattr(pe, "DIRECTORY_ENTRY_DEBUG", []):
        if entry.struct.Type != CODEVIEW or entry.struct.SizeOfData < 24:
            continue
        try:
            data = pe.get_data(entry.struct.AddressOfRawData,
                               entry.struct.SizeOfData)
        except pefile.PEFormatError:
            continue
        if data[:4] != b"RSDS" or len(data) < 24:
            continue
        d1, d2, d3 = struct.unpack_from("<IHH", data, 4)
        guid = f"{d1:08X}{d2:04X}{d3:04X}{data[12:20].hex().upper()}"
        age = struct.unpack_from("<I", data, 20)[0]
        name = data[24:].split(b"\0", 1)[0].decode("utf-8", "replace")
        return guid, age, name.replace("\\", "/").rsplit("/", 1)[-1]
    return None


def pe_ids(path):
    """{"code_id", "debug_id", "guid", "age", "pdb"} of a PE file; debug_id,
    guid, age and pdb are None without a CodeView record."""
    pe = pefile.PE(path, fast_load=True)
    pe.parse_data_directories(directories=[
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_DEBUG"]])
    ids = {
        "code_id": f"{pe.FILE_HEADER.TimeDateStamp:08X}"
                   f"{pe.OPTIONAL_HEADER.SizeOfImage:X}",
        "debug_id": None, "guid": None, "age": None, "pdb": None,
    }
    record = codeview(pe)
    if record:
        ids["guid"], ids["age"], ids["pdb"] = record
        ids["debug_id"] = f"{ids['guid']}{ids['age']:X}"
    pe.close()
    return ids


def build_id_links(ids):
    """The .build-id paths of a debug file: lldb's (GUID and age as four
    big-endian bytes) and gdb's (the GUID alone), lower case."""
    links = []
    for key in (f"{ids['guid']}{ids['age']:08X}".lower(), ids["guid"].lower()):
        links.append(f".build-id/{key[:2]}/{key[2:]}.debug")
    return links


def find_pdb(name, folders):
    for folder in folders:
        path = os.path.join(folder, name)
        if os.path.isfile(path):
            return path
    raise StoreError(f"{name} is in none of {', '.join(folders)}")


def copy(source, out, relative):
    target = os.path.join(out, relative)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    shutil.copyfile(source, target)


def make_store(stage, binaries, debug_dir, pdb_dirs, out):
    """Lays out the store of |binaries| (paths relative to |stage|) in
    |out|; the index's entries."""
    files = []
    os.makedirs(out)
    for binary in sorted(binaries):
        shipped = os.path.join(stage, binary)
        name = os.path.basename(binary)
        ids = pe_ids(shipped)
        if ids["debug_id"] is None:
            raise StoreError(f"{binary} has no CodeView record (debug id)")
        debug = os.path.join(debug_dir, binary + ".debug")
        debug_ids = pe_ids(debug)
        if debug_ids["debug_id"] != ids["debug_id"]:
            raise StoreError(
                f"{binary}.debug has the debug id {debug_ids['debug_id']}, "
                f"{binary} {ids['debug_id']}: not of one link")
        pdb = find_pdb(ids["pdb"], pdb_dirs)
        copy(shipped, out, f"{name}/{ids['code_id']}/{name}")
        copy(pdb, out, f"{ids['pdb']}/{ids['debug_id']}/{ids['pdb']}")
        copy(debug, out, f"{name}.debug")
        for link in build_id_links(ids):
            target = os.path.join(out, link)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            os.symlink(f"../../{name}.debug", target)
        files.append({"name": name, "code_id": ids["code_id"],
                      "debug_id": ids["debug_id"],
                      "sha256": file_sha256(shipped), "pdb": ids["pdb"]})
    with open(os.path.join(out, "symbols.json"), "w", encoding="utf-8") as f:
        json.dump({"files": files}, f, indent=2)
        f.write("\n")
    return files


def write_store_zip(store, out, source_date=None):
    """|store| as a ZIP at |out|, every entry dated |source_date| (seconds
    since 1970; at least 1980-01-01, the ZIP format's first date)."""
    moment = max(source_date or 0, 315532800)
    date_time = time.gmtime(moment)[:6]
    entries = []
    for folder, dirs, files in os.walk(store):
        dirs.sort()
        for name in files + [d for d in dirs
                             if os.path.islink(os.path.join(folder, d))]:
            path = os.path.join(folder, name)
            entries.append((os.path.relpath(path, store).replace(os.sep, "/"),
                            path))
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED,
                         compresslevel=9) as archive:
        for relative, path in sorted(entries):
            info = zipfile.ZipInfo(relative, date_time)
            info.create_system = 3  # Unix: the modes below hold
            if os.path.islink(path):
                info.external_attr = (stat.S_IFLNK | 0o777) << 16
                archive.writestr(info, os.readlink(path))
            else:
                info.external_attr = (stat.S_IFREG | 0o644) << 16
                info.compress_type = zipfile.ZIP_DEFLATED
                with open(path, "rb") as f:
                    archive.writestr(info, f.read())


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    commands = parser.add_subparsers(dest="command", required=True)
    make = commands.add_parser("make")
    make.add_argument("--stage", required=True)
    make.add_argument("--info", required=True)
    make.add_argument("--debug", required=True)
    make.add_argument("--pdbs", action="append", required=True)
    make.add_argument("out")
    archive = commands.add_parser("zip")
    archive.add_argument("store")
    archive.add_argument("out")
    archive.add_argument("--source-date", type=int)
    ids = commands.add_parser("ids")
    ids.add_argument("file")
    args = parser.parse_args()

    try:
        if args.command == "ids":
            found = pe_ids(args.file)
            for key in ("code_id", "debug_id", "pdb"):
                print(found[key] or "-")
            return 0
        if args.command == "zip":
            write_store_zip(args.store, args.out, args.source_date)
            return 0
        with open(args.info, encoding="utf-8") as f:
            binaries = json.load(f)["own_binaries"]
        if os.path.exists(args.out):
            raise StoreError(f"{args.out} exists already")
        make_store(args.stage, binaries, args.debug, args.pdbs, args.out)
    except (StoreError, OSError, pefile.PEFormatError) as error:
        print(f"symbol_store.py: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
