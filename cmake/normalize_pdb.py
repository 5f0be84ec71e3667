#!/usr/bin/env python3
"""Makes a PDB file written by GNU ld (--pdb) the same bytes for the same
link in any folder at any time; run after each link of the mingw-w64 build
by reproducible_link.py.

  normalize_pdb.py PDB --date EPOCH [--map FOLDER=NAME]...

ld writes the time of the link as the PDB's signature, the absolute paths
of the object files and libraries as module names, and the folder it ran
in and the PDB's path in the linker's environment record. This rewrites
the file in place with the signature EPOCH and each path that starts with
a mapped FOLDER starting with its NAME instead (the most specific FOLDER
wins), the same maps the compiler applies to the debug data. The GUID and
age, which tie the PDB to its binary, stay as they are. The streams are laid
out again in index order, so the layout no longer depends on the old one.
Fails (exit 1, file untouched) on a file that is not an MSF 7.00 PDB.
"""
import argparse
import os
import struct
import sys

MAGIC = b"Microsoft C/C++ MSF 7.00\r\n\x1aDS\0\0\0"
NIL = 0xFFFFFFFF
PDB_INFO_STREAM = 1
DBI_STREAM = 3
DBI_HEADER = 64
MODULE_FIXED = 64
S_ENVBLOCK = 0x113D


def read_msf(data):
    """(block size, [stream bytes or None])."""
    if not data.startswith(MAGIC):
        raise ValueError("not an MSF 7.00 file")
    size, _, _, directory_size, _, map_block = struct.unpack_from(
        "<6I", data, len(MAGIC))
    blocks = lambda count: (count + size - 1) // size  # noqa: E731
    directory_blocks = struct.unpack_from(
        f"<{blocks(directory_size)}I", data, map_block * size)
    directory = b"".join(data[b * size:(b + 1) * size]
                         for b in directory_blocks)[:directory_size]
    (count,) = struct.unpack_from("<I", directory, 0)
    sizes = struct.unpack_from(f"<{count}I", directory, 4)
    offset = 4 + 4 * count
    streams = []
    for length in sizes:
        if length == NIL:
            streams.append(None)
            continue
        indices = struct.unpack_from(f"<{blocks(length)}I", directory, offset)
        offset += 4 * len(indices)
        streams.append(b"".join(data[b * size:(b + 1) * size]
                                for b in indices)[:length])
    return size, streams


def write_msf(size, streams):
    """The MSF file of |streams|: superblock, the two free block maps at
    blocks 1 and 2 and every |size| blocks after, the streams in index
    order, the directory, the directory's block list."""
    next_block = 1

    def allocate(count):
        nonlocal next_block
        found = []
        while len(found) < count:
            if next_block % size not in (1, 2):
                found.append(next_block)
            next_block += 1
        return found

    placed = []
    for stream in streams:
        placed.append(allocate(-(-len(stream) // size)) if stream is not None
                      else [])
    directory = struct.pack("<I", len(streams))
    directory += b"".join(struct.pack("<I", NIL if s is None else len(s))
                          for s in streams)
    for indices in placed:
        directory += struct.pack(f"<{len(indices)}I", *indices)
    directory_blocks = allocate(-(-len(directory) // size))
    if 4 * len(directory_blocks) > size:
        raise ValueError("the stream directory is too large")
    (map_block,) = allocate(1)
    count = next_block

    out = bytearray(count * size)
    out[:len(MAGIC)] = MAGIC
    struct.pack_into("<6I", out, len(MAGIC), size, 1, count, len(directory),
                     0, map_block)
    for stream, indices in zip(streams, placed):
        for i, block in enumerate(indices):
            chunk = stream[i * size:(i + 1) * size]
            out[block * size:block * size + len(chunk)] = chunk
    for i, block in enumerate(directory_blocks):
        chunk = directory[i * size:(i + 1) * size]
        out[block * size:block * size + len(chunk)] = chunk
    struct.pack_into(f"<{len(directory_blocks)}I", out, map_block * size,
                     *directory_blocks)
    # Free block maps: one bit a block, set when free; every block below
    # |count| is in use (the file has no holes), every one past it free.
    bits_per_block = 8 * size
    chunks = -(-count // bits_per_block)
    fpm = bytearray(b"\xff" * (chunks * size))
    for block in range(count):
        fpm[block // 8] &= ~(1 << (block % 8)) & 0xFF
    for chunk in range(chunks):
        for first in (1, 2):
            block = first + chunk * size
            out[block * size:(block + 1) * size] = fpm[chunk * size:
                                                      (chunk + 1) * size]
    return bytes(out)


class PathMap:
    def __init__(self, maps):
        self.maps = sorted(((os.path.normpath(f), t) for f, t in maps),
                           key=lambda m: len(m[0]), reverse=True)

    def __call__(self, raw):
        path = raw.decode("utf-8", "surrogateescape")
        for folder, name in self.maps:
            if path == folder or path.startswith(folder + "/"):
                path = name + path[len(folder):]
                break
        return path.encode("utf-8", "surrogateescape")


def cstrings(data, offset, count):
    """|count| NUL-terminated strings from |offset|, and the offset after
    them."""
    found = []
    for _ in range(count):
        end = data.index(b"\0", offset)
        found.append(data[offset:end])
        offset = end + 1
    return found, offset


def env_block(record, mapped):
    """An S_ENVBLOCK record (without its length) with its values mapped."""
    strings = []
    offset = 5  # kind (2), reserved (1), then name/value pairs
    while record[offset:offset + 1] not in (b"", b"\0"):
        (text,), offset = cstrings(record, offset, 1)
        strings.append(text)
    for i in range(1, len(strings), 2):
        strings[i] = mapped(strings[i])
    body = record[:5] + b"".join(s + b"\0" for s in strings) + b"\0"
    return body + b"\0" * (-(len(body) + 2) % 4)


def module_symbols(stream, symbol_bytes, mapped):
    """The module's symbol stream with its environment record mapped, and
    its new symbol byte count."""
    out, offset = bytearray(stream[:4]), 4
    while offset < symbol_bytes:
        (length,) = struct.unpack_from("<H", stream, offset)
        record = stream[offset + 2:offset + 2 + length]
        (kind,) = struct.unpack_from("<H", record, 0)
        if kind == S_ENVBLOCK:
            record = env_block(record, mapped)
        out += struct.pack("<H", len(record)) + record
        offset += 2 + length
    return bytes(out) + stream[symbol_bytes:], len(out)


def normalize(data, date, mapped):
    size, streams = read_msf(data)
    info = bytearray(streams[PDB_INFO_STREAM])
    struct.pack_into("<I", info, 4, date)
    streams[PDB_INFO_STREAM] = bytes(info)

    dbi = streams[DBI_STREAM]
    (modules_size,) = struct.unpack_from("<i", dbi, 24)
    modules = dbi[DBI_HEADER:DBI_HEADER + modules_size]
    rewritten, offset = bytearray(), 0
    while offset < len(modules):
        fixed = bytearray(modules[offset:offset + MODULE_FIXED])
        (module_name, object_name), end = cstrings(
            modules, offset + MODULE_FIXED, 2)
        offset = end + (-end % 4)
        stream_index, symbol_bytes = struct.unpack_from("<HI", fixed, 34)
        if module_name == b"* Linker *" and stream_index != 0xFFFF:
            streams[stream_index], symbol_bytes = module_symbols(
                streams[stream_index], symbol_bytes, mapped)
            struct.pack_into("<I", fixed, 36, symbol_bytes)
        record = (bytes(fixed) + mapped(module_name) + b"\0" +
                  mapped(object_name) + b"\0")
        rewritten += record + b"\0" * (-len(record) % 4)
    header = bytearray(dbi[:DBI_HEADER])
    struct.pack_into("<i", header, 24, len(rewritten))
    streams[DBI_STREAM] = (bytes(header) + bytes(rewritten) +
                           dbi[DBI_HEADER + modules_size:])
    return write_msf(size, streams)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("pdb")
    parser.add_argument("--date", type=int, required=True)
    parser.add_argument("--map", action="append", default=[],
                        metavar="FOLDER=NAME")
    args = parser.parse_args()
    maps = []
    for item in args.map:
        folder, equals, name = item.rpartition("=")
        if not equals or not folder:
            parser.error(f"--map {item}: FOLDER=NAME expected")
        maps.append((folder, name))
    return normalize_file(args.pdb, args.date, maps)


def normalize_file(path, date, maps):
    """Normalizes the PDB at |path| in place; 0, or 1 with the reason on
    stderr and the file untouched."""
    with open(path, "rb") as f:
        data = f.read()
    try:
        result = normalize(data, date, PathMap(maps))
    except (ValueError, struct.error, IndexError) as error:
        print(f"normalize_pdb.py: {path}: {error}", file=sys.stderr)
        return 1
    temporary = path + ".normalized"
    with open(temporary, "wb") as f:
        f.write(result)
    os.replace(temporary, path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
