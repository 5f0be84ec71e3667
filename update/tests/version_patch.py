"""The next version of an installed app folder, made without a rebuild:
the executable's version record says another version, and nothing else
differs. The updater reads the running version from that record
(RunningVersion) and the setup program records the version it is given,
so for both sides this is what a rebuild of the next version changes."""
import struct

# VS_VERSIONINFO's key, and VS_FIXEDFILEINFO's dwSignature 40 bytes after
# the record's start (6 bytes of header, the key, padding to 4 bytes).
VERSION_KEY = "VS_VERSION_INFO\0".encode("utf-16-le")
FIXED_FILE_INFO = struct.pack("<I", 0xFEEF04BD)


def version_fields(text):
    fields = [int(f) for f in text.split(".")]
    assert len(fields) == 4 and all(0 <= f <= 0xFFFF for f in fields), text
    return fields


def patch_version(data, old, new):
    """|data| (a PE file's bytes) with its version record's fixed file and
    product versions |old| ("1.0.6.7") changed to |new|, and the texts
    "1.0.6+7" of its string table to new's form of the same length."""
    data = bytearray(data)
    # The key's text may stand elsewhere too (a program that reads its
    # version record has it): the record is where the fixed part follows.
    records = [key - 6 + 40 for key in range(len(data))
               if data.startswith(VERSION_KEY, key) and
               data.startswith(FIXED_FILE_INFO, key - 6 + 40)]
    assert len(records) == 1, "one version record"
    at = records[0]
    o, n = version_fields(old), version_fields(new)
    packed_old = struct.pack("<IIII", o[0] << 16 | o[1], o[2] << 16 | o[3],
                             o[0] << 16 | o[1], o[2] << 16 | o[3])
    assert bytes(data[at + 8:at + 24]) == packed_old, "the old version"
    data[at + 8:at + 24] = struct.pack(
        "<IIII", n[0] << 16 | n[1], n[2] << 16 | n[3], n[0] << 16 | n[1],
        n[2] << 16 | n[3])
    old_text = f"{o[0]}.{o[1]}.{o[2]}+{o[3]}".encode("utf-16-le")
    new_text = f"{n[0]}.{n[1]}.{n[2]}+{n[3]}".encode("utf-16-le")
    assert len(old_text) == len(new_text), "texts of one length"
    assert data.count(old_text) >= 1
    return bytes(data.replace(old_text, new_text))
