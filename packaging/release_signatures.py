#!/usr/bin/env python3
"""Takes the Authenticode signatures out of a release's packages, so that a
rebuild of its commit can carry the very same ones (scripts/package.sh
--signatures, run by scripts/verify-release.sh).

  release_signatures.py RELEASE_DIR OUT_DIR

RELEASE_DIR holds the packages of one release, named BASE.zip, BASE.msi,
BASE-setup.exe... as scripts/package.sh names them (BASE is e.g.
orvella-1.0.6+7-windows-x64; release_packages.PACKAGES). Writes to OUT_DIR,
for each signed file, its signature as osslsigncode's extract-signature
gives it (DER PKCS #7):
  PATH.sig             each signed binary at PATH in the install folder,
                       from the ZIP (its entry below the ZIP's top folder)
  BASE.msi.sig         the MSI's
  BASE-setup.exe.sig   the setup program's
  uninstall.exe.sig    the uninstaller the setup program installs, a file
                       of it as 7-Zip reads NSIS installers
Prints one line per signature written. A file that is not signed, a
package the release lacks and a package that cannot be read give no
signature: the comparison with the rebuild names them.

Every name read from the packages is checked first (release_packages): a
release with one that could reach outside the folder it is unpacked into
is "not a release of this project" (exit 1) and nothing is written. Exit
2: RELEASE_DIR holds no release, or parts of several.
"""
import os
import subprocess
import sys
import tempfile
import zipfile

import release_packages
from release_packages import NotARelease
from system_pefile import pefile

UNINSTALLER = "uninstall.exe"
CERTIFICATE_TABLE = 4


def is_signed_pe(data):
    if data[:2] != b"MZ":
        return False
    try:
        image = pefile.PE(data=data, fast_load=True)
    except pefile.PEFormatError:
        return False
    return image.OPTIONAL_HEADER.DATA_DIRECTORY[CERTIFICATE_TABLE].Size > 0


class Release:
    """The packages of the release in a folder, their names checked."""

    def __init__(self, folder):
        base = release_packages.release_base(folder)
        self.zip = os.path.join(folder, base + ".zip")
        self.msi = os.path.join(folder, base + ".msi")
        self.setup = os.path.join(folder, base + "-setup.exe")
        self.zip_files = self._zip_files()
        self.setup_files = self._readable(release_packages.setup_files,
                                          self.setup) or []
        self._readable(release_packages.msi_names, self.msi)

    @staticmethod
    def _readable(check, path):
        """check(path); None when the package is absent or unreadable."""
        if not os.path.isfile(path):
            return None
        try:
            return check(path)
        except (OSError, subprocess.CalledProcessError):
            return None

    def _zip_files(self):
        """{path below the top folder: bytes} of the ZIP's signed PE files;
        entries at the top (no binary of the app is there) are left to the
        comparison."""
        found = {}
        if not os.path.isfile(self.zip):
            return found
        try:
            with zipfile.ZipFile(self.zip) as archive:
                release_packages.zip_names(archive)
                for entry in archive.infolist():
                    parts = entry.filename.split("/")
                    if entry.is_dir() or len(parts) < 2:
                        continue
                    data = archive.read(entry)
                    if is_signed_pe(data):
                        found[os.path.join(*parts[1:])] = data
        except (zipfile.BadZipFile, OSError, EOFError, ValueError):
            return {}
        return found

    def signed_files(self):
        """(signature name, bytes) of every file that may carry one."""
        yield from ((path + ".sig", data)
                    for path, data in sorted(self.zip_files.items()))
        for path in (self.msi, self.setup):
            if os.path.isfile(path):
                with open(path, "rb") as f:
                    yield os.path.basename(path) + ".sig", f.read()
        if UNINSTALLER in self.setup_files:
            try:
                yield UNINSTALLER + ".sig", release_packages.setup_file(
                    self.setup, UNINSTALLER)
            except subprocess.CalledProcessError:
                pass


def extract(data, out, work):
    """Writes the signature of the PE or MSI file |data| to the new file
    |out|; False when it carries none."""
    source = os.path.join(work, "signed")
    with open(source, "wb") as f:
        f.write(data)
    os.makedirs(os.path.dirname(out), exist_ok=True)
    done = subprocess.run(["osslsigncode", "extract-signature", "-in",
                           source, "-out", out], capture_output=True)
    return done.returncode == 0 and os.path.exists(out)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.split("\n\n")[1].strip())
    folder, out = sys.argv[1:]
    try:
        release = Release(folder)
    except NotARelease as fault:
        print(f"not a release of this project: {fault}", file=sys.stderr)
        return 1
    except release_packages.UnusableFolder as fault:
        print(f"release_signatures.py: {fault}", file=sys.stderr)
        return 2
    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        for name, data in release.signed_files():
            if extract(data, os.path.join(out, name), work):
                print(name)
    return 0


if __name__ == "__main__":
    sys.exit(main())
