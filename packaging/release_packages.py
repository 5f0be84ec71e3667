"""What a release of the app is made of, and the check of every name read
from one (release_signatures.py and release_diff.py, for
scripts/verify-release.sh).

PACKAGES is the one list of what a build makes (scripts/package.sh writes
each of them): the comparison of a release with its rebuild names every
package of it, and a release that lacks one differs. A package kind that
builds add goes into this list.

A release is untrusted input. Every name read from one of its packages (a
ZIP entry, an MSI folder or file name, a file of the setup program) is
checked before it is used, with "/" and "\\" both taken as separators: an
absolute path, a drive letter, a "." or ".." part or an empty part raises
NotARelease, before anything is written.
"""
import os
import re
import subprocess

# (what it is, its file name in the release: BASE is NAME-VERSION-windows-x64
# as scripts/package.sh names it), in the order the comparison reports them.
PACKAGES = (
    ("ZIP", "{base}.zip"),
    ("MSI", "{base}.msi"),
    ("setup program", "{base}-setup.exe"),
    ("symbols archive", "{base}-symbols.zip"),
)
BASE_SUFFIX = "-windows-x64"
SEVEN_ZIP = "7zz"

_SEPARATORS = re.compile(r"[/\\]")
_DRIVE = re.compile(r"^[A-Za-z]:")


class NotARelease(Exception):
    """A package holds what no build of this project makes: a name that
    could reach outside the folder it is unpacked into."""


class UnusableFolder(Exception):
    """A release folder that holds no release, or parts of several."""


def package_names(base):
    """The file names of the packages a build of |base| makes."""
    return [template.format(base=base) for _, template in PACKAGES]


def bases_of(names):
    """The BASEs that the package names among |names| are made of."""
    found = set()
    for name in names:
        for _, template in PACKAGES:
            prefix, field, suffix = template.partition("{base}")
            if (not field or not name.startswith(prefix)
                    or not name.endswith(suffix)):
                continue
            base = name[len(prefix):len(name) - len(suffix)]
            if base.endswith(BASE_SUFFIX) and len(base) > len(BASE_SUFFIX):
                found.add(base)
    return found


def release_base(folder):
    """The BASE of the release in |folder|; UnusableFolder when it holds no
    package, or packages of more than one release."""
    bases = bases_of(os.listdir(folder))
    if not bases:
        raise UnusableFolder(
            f"{folder} holds no package of a release ("
            + ", ".join(t.format(base="NAME-VERSION" + BASE_SUFFIX)
                        for _, t in PACKAGES) + ")")
    if len(bases) > 1:
        raise UnusableFolder(f"{folder} holds packages of several releases: "
                             + ", ".join(sorted(bases)))
    return bases.pop()


def checked_parts(name, where):
    """The parts of the relative path |name| read from |where| (such as
    "ZIP entry"); NotARelease when it is not a plain relative path."""
    fault = None
    parts = _SEPARATORS.split(name)
    if not name:
        fault = "is empty"
    elif _SEPARATORS.match(name):
        fault = "is an absolute path"
    elif any(_DRIVE.match(part) for part in parts):
        fault = "has a drive letter"
    elif any(part in (".", "..") for part in parts):
        fault = "has a '.' or '..' part"
    elif "" in parts:
        fault = "has an empty part"
    if fault:
        raise NotARelease(f"{where} {name!r} {fault}")
    return parts


def zip_names(archive):
    """The names of a ZIP archive's (zipfile.ZipFile) files and folders,
    each checked; folders keep their final "/"."""
    names = []
    for entry in archive.infolist():
        name = entry.filename
        checked_parts(name[:-1] if entry.is_dir() else name, "ZIP entry")
        names.append(name)
    return names


def _msi_table(msi, table):
    """The rows of an MSI table as lists of fields (msiinfo export)."""
    done = subprocess.run(["msiinfo", "export", msi, table],
                          capture_output=True, check=True)
    lines = done.stdout.decode("utf-8", "replace").split("\r\n")
    if len(lines) < 3:
        lines = done.stdout.decode("utf-8", "replace").split("\n")
    return [line.split("\t") for line in lines[3:] if line]


def msi_names(msi):
    """Checks every folder and file name of an MSI (the Directory and File
    tables, each short and long form: the names an extraction writes);
    NotARelease on one that is not a single plain name."""
    names = []
    for row in _msi_table(msi, "Directory"):
        # DefaultDir: [target][:source], each "short|long" or "." (the
        # parent folder itself).
        for side in row[2].split(":") if len(row) > 2 else ():
            names += [("MSI folder", n) for n in side.split("|") if n != "."]
    for row in _msi_table(msi, "File"):
        if len(row) > 2:
            names += [("MSI file", n) for n in row[2].split("|")]
    for where, name in names:
        if len(checked_parts(name, where)) != 1:
            raise NotARelease(f"{where} {name!r} is not a single name")


def archive_listing(path, kind):
    """[{property: value}] of each file of the archive |path| as 7-Zip
    reads it as |kind| ("Nsis", "Cab": no other format is tried); OSError
    or CalledProcessError when it cannot. Times are in UTC."""
    listed = subprocess.run([SEVEN_ZIP, "l", "-slt", f"-t{kind}", "--", path],
                            capture_output=True, check=True,
                            env={**os.environ, "TZ": "UTC"})
    text = listed.stdout.decode("utf-8", "surrogateescape")
    _, _, files = text.partition("\n----------\n")
    found = []
    for block in files.split("\n\n"):
        fields = dict(line.split(" = ", 1) for line in block.split("\n")
                      if " = " in line)
        if "Path" in fields:
            found.append(fields)
    return found


def setup_files(setup):
    """The paths of the files an NSIS setup program installs, as 7-Zip
    reads them (relative to the install folder, "$PLUGINSDIR/..." for its
    own), each checked and appearing once."""
    paths = [fields["Path"] for fields in archive_listing(setup, "Nsis")]
    for path in paths:
        checked_parts(path, "setup program file")
        if paths.count(path) > 1:
            raise NotARelease(f"setup program file {path!r} appears twice")
    return paths


def setup_file(setup, path):
    """The bytes of the file |path| (as setup_files names it) of an NSIS
    setup program, read by 7-Zip without writing any file."""
    done = subprocess.run([SEVEN_ZIP, "e", "-so", "-tNsis", "--", setup,
                           path], capture_output=True, check=True)
    return done.stdout


def extract_setup(setup, folder):
    """Unpacks the files of an NSIS setup program, their names checked
    first (setup_files), into the new folder |folder|; returns their
    paths."""
    paths = setup_files(setup)
    subprocess.run([SEVEN_ZIP, "x", "-tNsis", "-y", f"-o{folder}", "--",
                    setup], capture_output=True, check=True)
    return paths
