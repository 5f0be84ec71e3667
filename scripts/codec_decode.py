#!/usr/bin/env python3
"""Prints a channel message in the standard message format readably.

Usage: codec_decode.py [--core] HEX
With --core, the two Firebase core records (type tags 128 and 129) are shown
by field name. The decoder is written independently of the host's codec, so
scripts and tests can use it to check the host's bytes.
"""
import struct
import sys

import script_usage

OPTIONS_FIELDS = (
    "api_key", "app_id", "messaging_sender_id", "project_id", "extra_4",
    "database_url", "storage_bucket", "extra_7", "tracking_id", "extra_9",
    "extra_10", "extra_11", "extra_12", "extra_13")
RESPONSE_FIELDS = ("name", "options", "automatic_data_collection_enabled",
                   "extra_values")


class DecodeError(Exception):
    pass


class Record:
    """A Firebase core record: its type name and its fields in order."""

    def __init__(self, kind, fields):
        self.kind, self.fields = kind, fields


class Reader:
    def __init__(self, data, core):
        self.data, self.pos, self.core = data, 0, core

    def take(self, count):
        if self.pos + count > len(self.data):
            raise DecodeError("message ends early at byte %d" % self.pos)
        chunk = self.data[self.pos:self.pos + count]
        self.pos += count
        return chunk

    def byte(self):
        return self.take(1)[0]

    def size(self):
        first = self.byte()
        if first < 254:
            return first
        if first == 254:
            return struct.unpack("<H", self.take(2))[0]
        return struct.unpack("<I", self.take(4))[0]

    def align(self, alignment):
        self.take((-self.pos) % alignment)

    def value(self):
        tag = self.byte()
        if tag == 0:
            return None
        if tag in (1, 2):
            return tag == 1
        if tag == 3:
            return struct.unpack("<i", self.take(4))[0]
        if tag == 4:
            return struct.unpack("<q", self.take(8))[0]
        if tag == 6:
            self.align(8)
            return struct.unpack("<d", self.take(8))[0]
        if tag in (5, 7):
            return self.take(self.size()).decode("utf-8", "replace")
        if tag == 8:
            return bytes(self.take(self.size()))
        if tag in (9, 10, 11, 14):
            count = self.size()
            width, code = {9: (4, "i"), 10: (8, "q"), 11: (8, "d"),
                           14: (4, "f")}[tag]
            self.align(width)
            return list(struct.unpack("<%d%s" % (count, code),
                                      self.take(width * count)))
        if tag == 12:
            return [self.value() for _ in range(self.size())]
        if tag == 13:
            return {Key(self.value()): self.value()
                    for _ in range(self.size())}
        if self.core and tag in (128, 129):
            names = OPTIONS_FIELDS if tag == 128 else RESPONSE_FIELDS
            items = self.value()
            if not isinstance(items, list):
                raise DecodeError("record of tag %d is not a list" % tag)
            return record_from_list(tag, names, items)
        raise DecodeError("unknown type tag %d at byte %d" % (tag,
                                                              self.pos - 1))


class Key:
    """A hashable wrapper for map keys of any kind."""

    def __init__(self, value):
        self.value = value

    def __hash__(self):
        return hash(repr(self.value))

    def __eq__(self, other):
        return repr(self.value) == repr(other.value)


def record_from_list(tag, names, items):
    fields = list(zip(names, items))
    if tag == 129 and len(items) > 1 and isinstance(items[1], list):
        fields[1] = ("options", record_from_list(128, OPTIONS_FIELDS,
                                                 items[1]))
    kind = "PigeonFirebaseOptions" if tag == 128 else "PigeonInitializeResponse"
    return Record(kind, fields)


def decode(data, core=False):
    """The value of a whole message; raises DecodeError on bad bytes."""
    reader = Reader(bytes(data), core)
    value = reader.value()
    if reader.pos != len(reader.data):
        raise DecodeError("%d bytes left after the value" %
                          (len(reader.data) - reader.pos))
    return value


def show(value, indent=0):
    pad = "  " * indent
    if isinstance(value, Record):
        shown = [f"{pad}  {name}: {show(field, indent + 1).lstrip()}"
                 for name, field in value.fields if field is not None]
        return f"{pad}{value.kind} {{\n" + "\n".join(shown) + f"\n{pad}}}" \
            if shown else f"{pad}{value.kind} {{}}"
    if isinstance(value, list):
        if not value:
            return pad + "[]"
        return pad + "[\n" + ",\n".join(show(v, indent + 1) for v in value) + \
            "\n" + pad + "]"
    if isinstance(value, dict):
        if not value:
            return pad + "{}"
        return pad + "{\n" + ",\n".join(
            f"{show(k.value, indent + 1)}: {show(v, indent + 1).lstrip()}"
            for k, v in value.items()) + "\n" + pad + "}"
    if value is None:
        return pad + "null"
    if isinstance(value, bool):
        return pad + ("true" if value else "false")
    if isinstance(value, str):
        return pad + '"' + value.replace("\\", "\\\\").replace('"', '\\"') + '"'
    if isinstance(value, bytes):
        return pad + "bytes(" + value.hex() + ")"
    return pad + repr(value)


def main(argv):
    script_usage.show_usage_if_asked(__doc__, argv)
    core = "--core" in argv
    rest = [a for a in argv if a != "--core"]
    unknown = [a for a in rest if len(a) > 1 and a.startswith("-")]
    if unknown:
        script_usage.usage_error(f"unknown option '{unknown[0]}'")
    if len(rest) != 1:
        script_usage.usage_error("takes one HEX message")
    text = rest[0]
    if text in ("-", ""):
        print("(empty message)")
        return 0
    try:
        print(show(decode(bytes.fromhex(text), core)))
    except (ValueError, DecodeError) as error:
        print(f"undecodable message: {error}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
