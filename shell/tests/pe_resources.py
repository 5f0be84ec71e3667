"""Reads the resources of a Windows PE executable (PE32 or PE32+).

A small independent reader for the tests: it walks the resource directory
of the file and decodes icon groups and version records, so the tests check
the built executable the way Windows' loader would see it.
"""
import struct

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24


class PeFile:
    def __init__(self, data):
        self.data = data
        (pe_offset,) = struct.unpack_from("<I", data, 0x3C)
        if data[:2] != b"MZ" or data[pe_offset:pe_offset + 4] != b"PE\0\0":
            raise ValueError("not a PE file")
        coff = pe_offset + 4
        (self.machine, sections, _, _, _, optional_size,
         _) = struct.unpack_from("<HHIIIHH", data, coff)
        optional = coff + 20
        (magic,) = struct.unpack_from("<H", data, optional)
        directories = optional + (112 if magic == 0x20B else 96)
        self.resource_rva, _ = struct.unpack_from("<II", data,
                                                  directories + 2 * 8)
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            entry = table + 40 * i
            (virtual_size, virtual_address, raw_size,
             raw_pointer) = struct.unpack_from("<IIII", data, entry + 8)
            self.sections.append((virtual_address, max(virtual_size, raw_size),
                                  raw_pointer))

    def offset(self, rva):
        for address, size, raw in self.sections:
            if address <= rva < address + size:
                return raw + rva - address
        raise ValueError("address %#x is in no section" % rva)

    def resources(self):
        """{(type, name): [(language, bytes)]} with numeric or text keys."""
        if not self.resource_rva:
            return {}
        base = self.offset(self.resource_rva)
        found = {}
        for type_key, type_dir in self._entries(base, base):
            for name_key, name_dir in self._entries(base, type_dir):
                for lang_key, leaf in self._entries(base, name_dir):
                    rva, size = struct.unpack_from("<II", self.data, leaf)
                    start = self.offset(rva)
                    found.setdefault((type_key, name_key), []).append(
                        (lang_key, self.data[start:start + size]))
        return found

    def _entries(self, base, directory):
        named, numbered = struct.unpack_from("<HH", self.data, directory + 12)
        for i in range(named + numbered):
            key, target = struct.unpack_from("<II", self.data,
                                             directory + 16 + 8 * i)
            if key & 0x80000000:
                at = base + (key & 0x7FFFFFFF)
                (length,) = struct.unpack_from("<H", self.data, at)
                key = self.data[at + 2:at + 2 + 2 * length].decode("utf-16-le")
            yield key, base + (target & 0x7FFFFFFF)


def icon_group(data):
    """The entries of a GRPICONDIR: [(width, height, bit count, icon id)]."""
    _, kind, count = struct.unpack_from("<HHH", data, 0)
    if kind != 1:
        raise ValueError("not an icon group")
    entries = []
    for i in range(count):
        (width, height, _, _, _, bits, _,
         icon_id) = struct.unpack_from("<BBBBHHIH", data, 6 + 14 * i)
        entries.append((width or 256, height or 256, bits, icon_id))
    return entries


def icon_image_size(data):
    """(width, height) of one icon image, stored as PNG or as a DIB."""
    if data[:8] == b"\x89PNG\r\n\x1a\n":
        return struct.unpack_from(">II", data, 16)
    size, width, double_height = struct.unpack_from("<Iii", data, 0)
    if size != 40:
        raise ValueError("unknown icon image header")
    return width, double_height // 2


def _align4(value):
    return (value + 3) & ~3


def _version_node(data, at):
    """(key, value bytes, children, end) of one VS_VERSIONINFO node."""
    length, value_length, kind = struct.unpack_from("<HHH", data, at)
    end = at + length
    key_end = at + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[at + 6:key_end].decode("utf-16-le")
    value_at = _align4(key_end + 2)
    value_size = value_length * 2 if kind == 1 else value_length
    value = data[value_at:value_at + value_size]
    child = _align4(value_at + value_size)
    children = []
    while child < end:
        node = _version_node(data, child)
        children.append(node)
        child = _align4(node[3])
    return key, value, children, end


def version_record(data):
    """(file version tuple, product version tuple, {string name: text})."""
    key, fixed, children, _ = _version_node(data, 0)
    if key != "VS_VERSION_INFO":
        raise ValueError("not a version record")
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from(
        "<IIIIII", fixed, 0)
    if signature != 0xFEEF04BD:
        raise ValueError("bad fixed version signature")

    def split(ms, ls):
        return (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)

    strings = {}
    for child_key, _, tables, _ in children:
        if child_key != "StringFileInfo":
            continue
        for _, _, entries, _ in tables:
            for name, value, _, _ in entries:
                strings[name] = value.decode("utf-16-le").rstrip("\0")
    return split(file_ms, file_ls), split(product_ms, product_ls), strings
