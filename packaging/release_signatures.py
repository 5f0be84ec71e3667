#!/usr/bin/env python3
"""Takes the Authenticode signatures out of a release's packages, so that a
rebuild of its commit can carry the very same ones (scripts/package.sh
--signatures, run by scripts/verify-release.sh).

  release_signatures.py RELEASE_DIR BASE OUT_DIR

RELEASE_DIR holds the packages named BASE.zip, BASE.msi and BASE-setup.exe
(BASE as package.sh names them, e.g. orvella-1.0.6+7-windows-x64). Writes
to OUT_DIR, for each signed file, its signature as osslsigncode's
extract-signature gives it (DER PKCS #7):
  PATH.sig             each signed binary at PATH in the install folder,
                       from the ZIP
  BASE.msi.sig         the MSI's
  BASE-setup.exe.sig   the setup program's
  uninstall.exe.sig    the uninstaller the setup program embeds (found in
                       its solid LZMA data: the signed PE file that is an
                       NSIS program itself)
A file that is not signed gets no signature; a package missing from
RELEASE_DIR is skipped. Prints one line per signature written.
"""
import lzma
import os
import struct
import subprocess
import sys
import tempfile
import zipfile

NSIS_MARKER = b"\xef\xbe\xad\xdeNullsoftInst"
UNINSTALLER = "uninstall.exe"


def pe_signature_span(data, start=0):
    """(offset, size) of the certificate table of the PE file at |start| of
    |data| (file offsets from |start|), or None when it is no signed PE."""
    try:
        (header,) = struct.unpack_from("<I", data, start + 0x3C)
        if data[start + header:start + header + 4] != b"PE\0\0":
            return None
        (magic,) = struct.unpack_from("<H", data, start + header + 24)
        directories = start + header + 24 + (112 if magic == 0x20B else 96)
        offset, size = struct.unpack_from("<II", data, directories + 32)
    except struct.error:
        return None
    return (offset, size) if size else None


def embedded_uninstaller(setup):
    """The signed uninstaller inside an NSIS setup program compressed with
    /SOLID lzma, or None."""
    marker = setup.find(NSIS_MARKER)
    if marker < 0:
        return None
    data = setup[marker + len(NSIS_MARKER) + 8:]
    properties, dictionary = data[0], struct.unpack_from("<I", data, 1)[0]
    lc, rest = properties % 9, properties // 9
    decompressor = lzma.LZMADecompressor(
        format=lzma.FORMAT_RAW,
        filters=[{"id": lzma.FILTER_LZMA1, "dict_size": dictionary,
                  "lc": lc, "lp": rest % 5, "pb": rest // 5}])
    try:
        contents = decompressor.decompress(data[5:])
    except lzma.LZMAError:
        return None
    start = contents.find(b"MZ")
    while start >= 0:
        span = pe_signature_span(contents, start)
        if span:
            program = contents[start:start + sum(span)]
            if NSIS_MARKER in program:
                return program
        start = contents.find(b"MZ", start + 2)
    return None


def extract(data, out, work):
    """Writes the signature of the PE or MSI file |data| to |out|; False
    when it carries none."""
    source = os.path.join(work, "signed")
    with open(source, "wb") as f:
        f.write(data)
    if os.path.exists(out):
        os.remove(out)
    done = subprocess.run(["osslsigncode", "extract-signature", "-in",
                           source, "-out", out], capture_output=True)
    return done.returncode == 0 and os.path.exists(out)


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__.split("\n\n")[1].strip())
    release, base, out = sys.argv[1:]
    os.makedirs(out, exist_ok=True)
    written = []
    with tempfile.TemporaryDirectory() as work:
        archive = os.path.join(release, base + ".zip")
        if os.path.exists(archive):
            with zipfile.ZipFile(archive) as read:
                for entry in read.infolist():
                    data = read.read(entry)
                    relative = entry.filename.split("/", 1)[1]
                    if data[:2] != b"MZ" or not pe_signature_span(data):
                        continue
                    target = os.path.join(out, relative + ".sig")
                    os.makedirs(os.path.dirname(target), exist_ok=True)
                    if extract(data, target, work):
                        written.append(relative + ".sig")
        for name in (base + ".msi", base + "-setup.exe"):
            path = os.path.join(release, name)
            if not os.path.exists(path):
                continue
            with open(path, "rb") as f:
                data = f.read()
            if extract(data, os.path.join(out, name + ".sig"), work):
                written.append(name + ".sig")
            if name.endswith("-setup.exe"):
                program = embedded_uninstaller(data)
                if program and extract(program, os.path.join(
                        out, UNINSTALLER + ".sig"), work):
                    written.append(UNINSTALLER + ".sig")
    for name in written:
        print(name)
    return 0


if __name__ == "__main__":
    sys.exit(main())
