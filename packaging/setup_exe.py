"""The per-user setup program of an install folder (package.py setup).

The setup program is an NSIS installer (makensis, 64-bit Unicode stub) that
runs without administrator rights: it installs into
%LOCALAPPDATA%\\Programs\\NAME (an earlier install's folder wins; /D=
chooses another), writes an uninstall entry under HKCU and a Start-menu
shortcut of the user, and nothing outside the user's profile and HKCU.

It installs only into a folder that is absent, empty or holds this app's
own earlier install (its installed-files.txt names the app id), compared by
identity, never by how it is written (exit code 5 otherwise, and for a
relative or root /D=). Upgrades happen in place and whole or not at all:
every file of the installed version and every file this version writes is
first moved into a backup of this run's own inside the install folder; a
file that cannot be moved, or a new file that cannot be written, puts every
moved file back and leaves the folder as it was (exit code 2). Files only
the old version had are then gone with the backup; one a program holds is
deleted by a later run, never put back (exit code 6 until then). The same
version reinstalls; an older one is refused (exit code 4). While a copy of
the app runs from the folder (any of its processes' image lies there) the
installer and the uninstaller refuse (exit code 3). The uninstaller
removes the files of its own version and the folders that became empty,
never anything else, all or nothing: the user's data under %APPDATA% and
%LOCALAPPDATA% stays.

The script (setup.nsh, with the exact file list) is generated; the files
are copied with their dates set to the source date, so two builds of the
same inputs are the same bytes.
"""
import os
import shlex
import shutil
import struct
import subprocess

# Exit codes of the setup program and the uninstaller, beside NSIS's own
# 0 (done) and 1 (cancelled by the user).
EXIT_FAILED = 2
EXIT_RUNNING = 3
EXIT_NEWER_INSTALLED = 4
# Setup: the folder is not one it may install into (not empty and not this
# app's own install; relative; a drive or share root).
EXIT_FOLDER_REFUSED = 5
# Done, but a file that a program holds could not be deleted (it goes with
# the next run); the uninstaller then keeps its entry.
EXIT_LEFT_BEHIND = 6

# Written beside the program by the installer, not part of the install
# folder it is given.
UNINSTALLER = "uninstall.exe"
FILE_LIST = "installed-files.txt"
BACKUP = ".setup-backup"

RT_ICON, RT_GROUP_ICON = 3, 14


def nsis_string(text):
    """|text| as an NSIS string literal, with no variable or escape in it."""
    if any(c in text for c in "\r\n\0"):
        raise SystemExit(f"package.py: {text!r} cannot be written in an "
                         "installer script")
    return '"' + text.replace("$", "$$").replace('"', '$\\"') + '"'


def windows_relative(relative):
    return relative.replace("/", "\\")


class _PeResources:
    """The resource tree of a PE file: {(type, name): bytes} of the first
    language of each resource."""

    def __init__(self, data):
        self.data = data
        (pe,) = struct.unpack_from("<I", data, 0x3C)
        if data[:2] != b"MZ" or data[pe:pe + 4] != b"PE\0\0":
            raise SystemExit("package.py: the executable is not a PE file")
        sections, optional_size = struct.unpack_from("<2xH12xH", data, pe + 4)
        optional = pe + 24
        (magic,) = struct.unpack_from("<H", data, optional)
        directories = optional + (112 if magic == 0x20B else 96)
        self.root_rva, _ = struct.unpack_from("<II", data, directories + 16)
        table = optional + optional_size
        self.sections = [struct.unpack_from("<IIII", data, table + 40 * i + 8)
                         for i in range(sections)]

    def offset(self, rva):
        for virtual_size, address, raw_size, raw in self.sections:
            if address <= rva < address + max(virtual_size, raw_size):
                return raw + rva - address
        raise SystemExit("package.py: a resource lies outside the sections")

    def entries(self, directory):
        named, numbered = struct.unpack_from("<HH", self.data, directory + 12)
        for i in range(named + numbered):
            key, target = struct.unpack_from("<II", self.data,
                                             directory + 16 + 8 * i)
            yield key, target

    def read(self):
        if not self.root_rva:
            return {}
        base = self.offset(self.root_rva)
        found = {}
        for type_key, type_dir in self.entries(base):
            for name_key, name_dir in self.entries(
                    base + (type_dir & 0x7FFFFFFF)):
                _, leaf = next(self.entries(base + (name_dir & 0x7FFFFFFF)))
                rva, size = struct.unpack_from("<II", self.data, base + leaf)
                start = self.offset(rva)
                found[(type_key, name_key)] = self.data[start:start + size]
        return found


def icon_of(executable):
    """The .ico file of |executable|'s first icon group: the icon Windows
    shows for it; None when it has none."""
    with open(executable, "rb") as f:
        resources = _PeResources(f.read()).read()
    groups = sorted(key for key in resources if key[0] == RT_GROUP_ICON)
    if not groups:
        return None
    group = resources[groups[0]]
    _, kind, count = struct.unpack_from("<HHH", group, 0)
    header = struct.pack("<HHH", 0, kind, count)
    entries, images = b"", b""
    offset = 6 + 16 * count
    for i in range(count):
        fields = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
        image = resources[(RT_ICON, fields[7])]
        entries += struct.pack("<BBBBHHII", *fields[:6], len(image),
                               offset + len(images))
        images += image
    return header + entries + images


def source_date():
    """The time the sources were last changed, in seconds since 1970:
    SOURCE_DATE_EPOCH when set, else the last commit's time, else 1980. File
    dates and signing times of the packages come from it."""
    text = os.environ.get("SOURCE_DATE_EPOCH", "")
    if text:
        if not text.isdigit():
            raise SystemExit(f"package.py: SOURCE_DATE_EPOCH ({text!r}) is "
                             "not a number of seconds")
        return int(text)
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    try:
        done = subprocess.run(["git", "-C", root, "log", "-1", "--format=%ct"],
                              capture_output=True, text=True, timeout=60)
        if done.returncode == 0 and done.stdout.strip().isdigit():
            return int(done.stdout.strip())
    except OSError:
        pass
    # No commit to date it by: 1980-01-01, the earliest date a ZIP entry
    # holds, as the build takes (cmake/OrvellaSourceDate.cmake), so that
    # two builds of one source tree still agree.
    return 315532800


def folders_of(files):
    """Every folder below the install folder that holds one of |files|,
    deepest first."""
    found = set()
    for relative in files:
        parts = relative.split("/")[:-1]
        for depth in range(1, len(parts) + 1):
            found.add("/".join(parts[:depth]))
    return sorted(found, key=lambda f: (-f.count("/"), f))


def _sign_script(path, sign):
    """A shell script that signs the file named by its argument in place,
    reading the certificate's password from descriptor 3; or, with
    sign["attach"], attaches that signature (a release's, for a rebuild of
    it) and keeps the result even when osslsigncode cannot verify it: the
    comparison with the release judges it."""
    if sign.get("attach"):
        with open(path, "w", encoding="utf-8") as f:
            f.write("#!/bin/sh\nset -e\nosslsigncode attach-signature -sigin "
                    + shlex.quote(sign["attach"])
                    + ' -in "$1" -out "$1.signed" >/dev/null 2>&1 ||'
                    ' test -f "$1.signed"\nmv -f "$1.signed" "$1"\n')
        return
    command = ["osslsigncode", "sign", "-pkcs12", sign["pkcs12"],
               "-readpass", "/dev/fd/3", "-n", sign["name"]]
    if sign.get("timestamp_url"):
        command += ["-ts", sign["timestamp_url"]]
    else:
        command += ["-time", str(sign["time"])]
    with open(path, "w", encoding="utf-8") as f:
        f.write("#!/bin/sh\nset -e\n"
                + " ".join(shlex.quote(a) for a in command)
                + ' -in "$1" -out "$1.signed"\nmv -f "$1.signed" "$1"\n')


# The setup program's own NSIS code; the script written for an install
# folder includes it.
SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                      "setup.nsh")


def version_text(product_version):
    """The text form of a product version, as the app writes its version
    (1.0.6.7 is 1.0.6+7)."""
    major, minor, patch, build = product_version.split(".")
    return f"{major}.{minor}.{patch}+{build}"


def list_header(info):
    """The first line of the file list an install writes: whose install
    the folder holds. No file name can start with "|"."""
    return "|app-id " + info["app_id"]


def make_script(files, source_dir, info, product_version, out, icon,
                uninstaller_sign=None):
    """The NSIS script of the setup program that installs |files| (paths
    relative to |source_dir|, with "/") and writes it to |out|: the
    product's definitions and the macros made from the file list, then
    setup.nsh."""
    everything = files + [FILE_LIST, UNINSTALLER]
    size_kb = sum(os.path.getsize(os.path.join(source_dir, f))
                  for f in files) // 1024 + 1
    major, minor = product_version.split(".")[:2]
    defines = {
        "PRODUCT": info["name"],
        "PUBLISHER": info["publisher"],
        "VERSION": product_version,
        "VERSION_TEXT": version_text(product_version),
        "VERSION_MAJOR": major,
        "VERSION_MINOR": minor,
        "APP_ID": info["app_id"],
        "LIST_HEADER": list_header(info),
        "EXECUTABLE": info["executable"],
        "OUT_FILE": out,
        "ESTIMATED_SIZE_KB": str(size_kb),
        "UNINSTALLER": UNINSTALLER,
        "FILE_LIST": FILE_LIST,
        "BACKUP": BACKUP,
        "EXIT_FAILED": str(EXIT_FAILED),
        "EXIT_RUNNING": str(EXIT_RUNNING),
        "EXIT_NEWER_INSTALLED": str(EXIT_NEWER_INSTALLED),
        "EXIT_FOLDER_REFUSED": str(EXIT_FOLDER_REFUSED),
        "EXIT_LEFT_BEHIND": str(EXIT_LEFT_BEHIND),
    }
    lines = ["; The per-user setup program of " + info["name"] +
             ", written by packaging/package.py setup."]
    if icon is not None:
        defines["ICON"] = icon
    lines += [f"!define {key} {nsis_string(value)}"
              for key, value in defines.items()]
    if uninstaller_sign:
        lines.append(f"!uninstfinalize `{uninstaller_sign}` = 0")

    # The installer: everything this version writes is moved aside, then
    # written (the file list first); on failure what it wrote is deleted.
    lines += macro("MoveAsideThisVersion", move_aside(everything, ""))
    lines += macro("WriteThisVersion",
                   write_files([FILE_LIST] + files, source_dir))
    lines += macro("DeleteThisVersion",
                   [f'  Delete "$INSTDIR\\{windows_relative(r)}"'
                    for r in everything])
    lines += macro("RemoveThisVersionsFolders", remove_folders(everything))
    # The uninstaller: its own version's files.
    lines += macro("MoveAsideInstalled", move_aside(files, "un."))
    lines += macro("RemoveInstalledFolders", remove_folders(files))
    lines.append(f"!include {nsis_string(SCRIPT)}")
    return "\n".join(lines) + "\n"


def macro(name, body):
    return [f"!macro {name}", *body, "!macroend"]


def move_aside(files, un):
    """Script lines that move each of |files| into the run's backup."""
    lines = []
    for relative in files:
        lines.append(f"  Push {nsis_string(windows_relative(relative))}")
        lines.append(f"  Call {un}MoveAside")
    return lines


def write_files(files, source_dir):
    """Script lines that write each of |files| from |source_dir| into the
    install folder; the first that cannot be written is named in $Failed."""
    lines, current = [], None
    for relative in files:
        folder = os.path.dirname(relative)
        if folder != current:
            target = "$INSTDIR" + ("\\" + windows_relative(folder)
                                   if folder else "")
            lines.append(f'  SetOutPath "{target}"')
            current = folder
        source = nsis_string(os.path.join(source_dir, relative))
        lines.append(f"  File {source}")
        lines.append("  ${If} ${Errors}")
        named = nsis_string(windows_relative(relative))
        lines.append(f"    StrCpy $Failed {named}")
        lines.append("    Goto failed")
        lines.append("  ${EndIf}")
    return lines


def remove_folders(files):
    """Script lines that remove the folders of |files| that are empty,
    deepest first."""
    return [f'  RMDir "$INSTDIR\\{windows_relative(folder)}"'
            for folder in folders_of(files)]


def write_setup(install_dir, files, info, product_version, out, date,
                sign=None):
    """Builds the setup program |out| of |files| below |install_dir|, with
    OUT.nsi and its input folder OUT-files beside it, the files dated |date|
    (seconds since 1970). |sign| (pkcs12, name, timestamp_url): the embedded
    uninstaller is signed, with the password read from descriptor 3, at
    |date| when there is no timestamp server; |sign| (attach): it gets that
    signature file's signature instead."""
    out = os.path.abspath(out)
    base = os.path.splitext(out)[0]
    for name in (FILE_LIST, UNINSTALLER, BACKUP):
        if name in files:
            raise SystemExit(f"package.py: the install folder has a file "
                             f"{name}, which the installer writes itself")
    inputs = base + "-files"
    shutil.rmtree(inputs, ignore_errors=True)
    os.makedirs(inputs)
    for relative in files:
        target = os.path.join(inputs, relative)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(os.path.join(install_dir, relative), target)
    with open(os.path.join(inputs, FILE_LIST), "wb") as f:
        listed = [list_header(info)] + [
            windows_relative(r) for r in files + [FILE_LIST, UNINSTALLER]]
        f.write("".join(line + "\r\n" for line in listed).encode(
            "utf-16-le"))
    for folder, _, names in os.walk(inputs):
        for name in names:
            os.utime(os.path.join(folder, name), (date, date))
    # An executable without an icon gets the setup program's standard one.
    icon = None
    image = icon_of(os.path.join(install_dir, info["executable"]))
    if image is not None:
        icon = base + ".ico"
        with open(icon, "wb") as f:
            f.write(image)

    finalize = None
    pass_fds = ()
    if sign:
        script = base + "-sign-uninstaller.sh"
        _sign_script(script, {**sign, "time": date})
        if any(c in script for c in '"`$'):
            raise SystemExit(f"package.py: {script} cannot be quoted for "
                             "makensis")
        finalize = f'sh "{script}" "%1"'
        pass_fds = () if sign.get("attach") else (3,)
    source = base + ".nsi"
    with open(source, "w", encoding="utf-8") as f:
        f.write(make_script(files, inputs, info, product_version, out, icon,
                            finalize))
    subprocess.run(["makensis", "-V2", "-INPUTCHARSET", "UTF8", source],
                   check=True, pass_fds=pass_fds)
