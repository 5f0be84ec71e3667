"""Reads the resources of a Windows PE executable (PE32 or PE32+) for the
tests, with pefile: the resource tree, the version record, and the icon
groups and icon images inside it (formats of their own, decoded here), so
the tests check the built executable the way Windows' loader sees it.

pefile is Debian's python3-pefile (found for an interpreter of another
origin too) or, on Windows, the one pip installs.
"""
import struct
import sys

try:
    import pefile
except ImportError:
    sys.path.append("/usr/lib/python3/dist-packages")
    import pefile

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24


def _key(entry):
    return entry.id if entry.name is None else str(entry.name)


class PeFile:
    def __init__(self, data):
        try:
            self.image = pefile.PE(data=data, fast_load=True)
        except pefile.PEFormatError as fault:
            raise ValueError(f"not a PE file: {fault}")
        self.machine = self.image.FILE_HEADER.Machine
        self.image.parse_data_directories(directories=[
            pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])

    def resources(self):
        """{(type, name): [(language, bytes)]} with numeric or text keys."""
        root = getattr(self.image, "DIRECTORY_ENTRY_RESOURCE", None)
        found = {}
        for kind in root.entries if root else ():
            for named in kind.directory.entries:
                for language in named.directory.entries:
                    leaf = language.data.struct
                    found.setdefault((_key(kind), _key(named)), []).append(
                        (language.id, self.image.get_data(leaf.OffsetToData,
                                                          leaf.Size)))
        return found

    def version_record(self):
        """(file version tuple, product version tuple, {string name:
        text}) of the version record."""
        self.image.parse_data_directories(directories=[
            pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
        fixed = getattr(self.image, "VS_FIXEDFILEINFO", None)
        if not fixed:
            raise ValueError("no version record")
        fixed = fixed[0]

        def split(ms, ls):
            return (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)

        strings = {}
        for info in getattr(self.image, "FileInfo", []):
            for entry in info:
                for table in getattr(entry, "StringTable", []):
                    strings.update({k.decode(): v.decode()
                                    for k, v in table.entries.items()})
        return (split(fixed.FileVersionMS, fixed.FileVersionLS),
                split(fixed.ProductVersionMS, fixed.ProductVersionLS),
                strings)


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
