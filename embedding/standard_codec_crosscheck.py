#!/usr/bin/env python3
"""Cross-checks the standard message codec against this independent encoder.

Builds random values (seeded), encodes each here with its map entries in a
shuffled order (sometimes with a repeated key), and hands the bytes to the
probe program, which decodes them and encodes the result again. The probe's
canonical dump must equal the one computed here, and its encoding must equal
the encoding made here with map entries sorted by this script's own
implementation of the key order (the first occurrence of a key winning).

Usage: standard_codec_crosscheck.py PROBE [COUNT]
"""
import functools
import random
import struct
import subprocess
import sys

# Alternative indices of the value model.
NULL, BOOL, I32, I64, F64, STR, U8, I32L, I64L, F64L, LIST, MAP, F32L = (
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13)


def lex_less(a, b, less):
    for x, y in zip(a, b):
        if less(x, y):
            return True
        if less(y, x):
            return False
    return len(a) < len(b)


def plain_less(x, y):
    return x < y


def value_less(a, b):
    if a[0] != b[0]:
        return a[0] < b[0]
    kind = a[0]
    if kind == NULL:
        return False
    x, y = a[1], b[1]
    if kind in (BOOL, I32, I64, F64):
        return x < y
    if kind in (STR, U8):
        return lex_less(x, y, plain_less)  # bytes compare unsigned
    if kind in (I32L, I64L, F64L, F32L):
        return lex_less(x, y, plain_less)
    if kind == LIST:
        return lex_less(x, y, value_less)
    if kind == MAP:
        def pair_less(p, q):
            return value_less(p[0], q[0]) or (
                not value_less(q[0], p[0]) and value_less(p[1], q[1]))
        return lex_less(canonical_entries(x), canonical_entries(y), pair_less)
    raise ValueError(kind)


def equivalent(a, b):
    return not value_less(a, b) and not value_less(b, a)


def canonical_entries(entries):
    """Keeps the first of equivalent keys and sorts by the key order."""
    kept = []
    for key, value in entries:
        if not any(equivalent(key, k) for k, _ in kept):
            kept.append((key, value))
    return sorted(kept, key=functools.cmp_to_key(
        lambda p, q: -1 if value_less(p[0], q[0]) else
        (1 if value_less(q[0], p[0]) else 0)))


class Writer:
    def __init__(self):
        self.out = bytearray()

    def size(self, n):
        if n < 254:
            self.out.append(n)
        elif n <= 0xFFFF:
            self.out.append(254)
            self.out += struct.pack('<H', n)
        else:
            self.out.append(255)
            self.out += struct.pack('<I', n)

    def pad(self, alignment):
        while len(self.out) % alignment:
            self.out.append(0)

    def array(self, tag, fmt, width, items):
        self.out.append(tag)
        self.size(len(items))
        self.pad(width)
        if items:
            self.out += struct.pack('<%d%s' % (len(items), fmt), *items)

    def value(self, v, sort_maps):
        kind = v[0]
        if kind == NULL:
            self.out.append(0)
        elif kind == BOOL:
            self.out.append(1 if v[1] else 2)
        elif kind == I32:
            self.out.append(3)
            self.out += struct.pack('<i', v[1])
        elif kind == I64:
            self.out.append(4)
            self.out += struct.pack('<q', v[1])
        elif kind == F64:
            self.out.append(6)
            self.pad(8)
            self.out += struct.pack('<d', v[1])
        elif kind in (STR, U8):
            self.out.append(7 if kind == STR else 8)
            self.size(len(v[1]))
            self.out += v[1]
        elif kind == I32L:
            self.array(9, 'i', 4, v[1])
        elif kind == I64L:
            self.array(10, 'q', 8, v[1])
        elif kind == F64L:
            self.array(11, 'd', 8, v[1])
        elif kind == F32L:
            self.array(14, 'f', 4, v[1])
        elif kind == LIST:
            self.out.append(12)
            self.size(len(v[1]))
            for element in v[1]:
                self.value(element, sort_maps)
        elif kind == MAP:
            entries = canonical_entries(v[1]) if sort_maps else v[1]
            self.out.append(13)
            self.size(len(entries))
            for key, value in entries:
                self.value(key, sort_maps)
                self.value(value, sort_maps)
        else:
            raise ValueError(kind)


def encode(v, sort_maps):
    writer = Writer()
    writer.value(v, sort_maps)
    return bytes(writer.out)


def bits(fmt, x):
    return struct.pack('<' + fmt, x)[::-1].hex()


def dump(v):
    kind = v[0]
    x = v[1] if len(v) > 1 else None
    if kind == NULL:
        return 'n'
    if kind == BOOL:
        return 't' if x else 'f'
    if kind == I32:
        return 'i:%d' % x
    if kind == I64:
        return 'l:%d' % x
    if kind == F64:
        return 'd:' + bits('d', x)
    if kind == STR:
        return 's:' + x.hex()
    if kind == U8:
        return 'b:' + x.hex()
    if kind == I32L:
        return 'I[' + ','.join('%d' % n for n in x) + ']'
    if kind == I64L:
        return 'L[' + ','.join('%d' % n for n in x) + ']'
    if kind == F64L:
        return 'D[' + ','.join(bits('d', n) for n in x) + ']'
    if kind == F32L:
        return 'F[' + ','.join(bits('f', n) for n in x) + ']'
    if kind == LIST:
        return '[' + ','.join(dump(e) for e in x) + ']'
    if kind == MAP:
        return '{' + ','.join(dump(k) + ':' + dump(e)
                              for k, e in canonical_entries(x)) + '}'
    raise ValueError(kind)


class Generator:
    def __init__(self, seed):
        self.rng = random.Random(seed)

    def double(self, allow_nan):
        r = self.rng.random()
        if r < 0.1:
            return self.rng.choice([0.0, -0.0, 1.5, -1e300, float('inf')])
        if allow_nan and r < 0.15:
            return float('nan')
        return self.rng.uniform(-1e6, 1e6)

    def float32(self):
        return struct.unpack('<f', struct.pack('<f', self.rng.uniform(-1e3, 1e3)))[0]

    def text(self):
        r = self.rng.random()
        n = (self.rng.choice([253, 254, 255, 65535, 65536]) if r < 0.02
             else self.rng.randrange(0, 12))
        return bytes(self.rng.randrange(0, 256) for _ in range(n))

    def count(self):
        return self.rng.randrange(1, 6)

    def value(self, depth, as_key=False):
        rng = self.rng
        kinds = [NULL, BOOL, I32, I64, F64, STR, U8, I32L, I64L, F64L, F32L]
        if depth < 4:
            kinds += [LIST, MAP, LIST]
        kind = rng.choice(kinds)
        allow_nan = not as_key
        if kind == NULL:
            return (NULL,)
        if kind == BOOL:
            return (BOOL, rng.random() < 0.5)
        if kind == I32:
            return (I32, rng.randrange(-2**31, 2**31))
        if kind == I64:
            return (I64, rng.randrange(-2**63, 2**63))
        if kind == F64:
            return (F64, self.double(allow_nan))
        if kind in (STR, U8):
            return (kind, self.text())
        # Numeric arrays may be empty: the pad after their size is always
        # written, so the values after them survive.
        if kind == I32L:
            return (I32L, [rng.randrange(-2**31, 2**31) for _ in range(self.count() - 1)])
        if kind == I64L:
            return (I64L, [rng.randrange(-2**63, 2**63) for _ in range(self.count())])
        if kind == F64L:
            return (F64L, [self.double(allow_nan) for _ in range(self.count())])
        if kind == F32L:
            return (F32L, [self.float32() for _ in range(self.count())])
        if kind == LIST:
            return (LIST, [self.value(depth + 1, as_key)
                           for _ in range(rng.randrange(0, 5))])
        entries = []
        for _ in range(rng.randrange(0, 6)):
            key = self.value(depth + 1, as_key=True)
            entries.append((key, self.value(depth + 1, as_key)))
        if entries and rng.random() < 0.3:
            # A repeated key later in the message: the first one wins.
            entries.append((rng.choice(entries)[0], (I32, 7)))
        rng.shuffle(entries)
        return (MAP, entries)


def main():
    probe = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 1500
    generator = Generator(20240611)
    values = [generator.value(0) for _ in range(count)]
    sent = [encode(v, sort_maps=False) for v in values]
    result = subprocess.run([probe], input='\n'.join(m.hex() for m in sent) + '\n',
                            capture_output=True, text=True, check=True)
    lines = result.stdout.splitlines()
    if len(lines) != count:
        print('probe answered %d lines for %d messages' % (len(lines), count))
        return 1
    failures = 0
    for v, message, line in zip(values, sent, lines):
        expected = dump(v) + ' ' + encode(v, sort_maps=True).hex()
        if line != expected:
            failures += 1
            if failures <= 3:
                print('message  %s\nexpected %s\nprobe    %s\n'
                      % (message.hex()[:400], expected[:400], line[:400]))
    print('%d passed, %d failed' % (count - failures, failures))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
