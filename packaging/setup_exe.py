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
same inputs are the same bytes. The uninstaller is made first, as a file of
its own (write_uninstaller: the same script without the files, whose
uninstaller makensis's !uninstfinalize hook copies out), so that it is
signed like any binary and then installed as an ordinary file of the setup
program, where tools that read NSIS installers (7-Zip) find it.
"""
import os
import shutil
import struct
import subprocess

from system_pefile import pefile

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


def _resources(executable):
    """{(type, name): bytes} of the first language of each resource of the
    PE file |executable|, read by pefile; numbered names are ints, others
    text."""
    try:
        image = pefile.PE(executable, fast_load=True)
    except pefile.PEFormatError:
        raise SystemExit(f"package.py: {executable} is not a PE file")
    image.parse_data_directories(directories=[
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    found = {}
    root = getattr(image, "DIRECTORY_ENTRY_RESOURCE", None)
    for kind in root.entries if root else ():
        for named in kind.directory.entries:
            leaf = named.directory.entries[0].data.struct
            key = named.id if named.id is not None else str(named.name)
            found[(kind.id, key)] = image.get_data(leaf.OffsetToData,
                                                   leaf.Size)
    return found


def icon_of(executable):
    """The .ico file of |executable|'s first icon group: the icon Windows
    shows for it; None when it has none."""
    resources = _resources(executable)
    # Windows' order: numbered groups first, then named ones.
    groups = sorted((key for key in resources if key[0] == RT_GROUP_ICON),
                    key=lambda k: (isinstance(k[1], str), k[1]))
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
                uninstaller=None):
    """The NSIS script of the setup program that installs |files| (paths
    relative to |source_dir|, with "/") and writes it to |out|, with the
    uninstaller file |uninstaller|: the product's definitions and the
    macros made from the file list, then setup.nsh. Without one, the script
    of the uninstaller alone: it installs no file, and makensis's
    !uninstfinalize hook copies the uninstaller it makes into its working
    folder as UNINSTALLER."""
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
    if uninstaller is not None:
        defines["UNINSTALLER_FILE"] = uninstaller
    lines += [f"!define {key} {nsis_string(value)}"
              for key, value in defines.items()]
    if uninstaller is None:
        lines.append(f"!uninstfinalize 'cp -- \"%1\" {UNINSTALLER}' = 0")

    # The installer: everything this version writes is moved aside, then
    # written (the file list first); on failure what it wrote is deleted.
    lines += macro("MoveAsideThisVersion", move_aside(everything, ""))
    written = [FILE_LIST] + files if uninstaller else []
    lines += macro("WriteThisVersion", write_files(written, source_dir))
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


def _refuse_own_names(files):
    for name in (FILE_LIST, UNINSTALLER, BACKUP):
        if name in files:
            raise SystemExit(f"package.py: the install folder has a file "
                             f"{name}, which the installer writes itself")


def _write_icon(install_dir, info, path):
    """Writes the executable's icon to |path|; None when it has none (the
    setup program then shows NSIS's standard one)."""
    image = icon_of(os.path.join(install_dir, info["executable"]))
    if image is None:
        return None
    with open(path, "wb") as f:
        f.write(image)
    return path


def _compile(source, script):
    with open(source, "w", encoding="utf-8") as f:
        f.write(script)
    subprocess.run(["makensis", "-V2", "-INPUTCHARSET", "UTF8", source],
                   check=True, cwd=os.path.dirname(source))


def write_uninstaller(install_dir, files, info, product_version, out, date):
    """Builds the uninstaller of the setup program of |files| below
    |install_dir| as its own file |out|, dated |date| (seconds since 1970),
    to be signed before write_setup installs it as a file. Its work folder
    OUT-build, beside it, goes afterwards."""
    out = os.path.abspath(out)
    _refuse_own_names(files)
    work = os.path.splitext(out)[0] + "-build"
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    icon = _write_icon(install_dir, info, os.path.join(work, "icon.ico"))
    _compile(os.path.join(work, "uninstaller.nsi"),
             make_script(files, install_dir, info, product_version,
                         os.path.join(work, "without-files.exe"), icon))
    os.replace(os.path.join(work, UNINSTALLER), out)
    os.utime(out, (date, date))
    shutil.rmtree(work)


def write_setup(install_dir, files, info, product_version, out, date,
                uninstaller):
    """Builds the setup program |out| of |files| below |install_dir| and
    the uninstaller file |uninstaller| (write_uninstaller's, signed as the
    package is), with OUT.nsi and its input folder OUT-files beside it, the
    files dated |date| (seconds since 1970)."""
    out = os.path.abspath(out)
    base = os.path.splitext(out)[0]
    _refuse_own_names(files)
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
    uninstaller_copy = os.path.join(base + "-uninstaller", UNINSTALLER)
    shutil.rmtree(os.path.dirname(uninstaller_copy), ignore_errors=True)
    os.makedirs(os.path.dirname(uninstaller_copy))
    shutil.copyfile(uninstaller, uninstaller_copy)
    for folder in (inputs, os.path.dirname(uninstaller_copy)):
        for parent, _, names in os.walk(folder):
            for name in names:
                os.utime(os.path.join(parent, name), (date, date))
    icon = _write_icon(install_dir, info, base + ".ico")
    _compile(base + ".nsi", make_script(files, inputs, info, product_version,
                                        out, icon, uninstaller_copy))
