#!/usr/bin/env python3
"""The packages of an installed orvella folder, for scripts/package.sh.

  package.py info PACKAGE_INFO FIELD
      prints a field of a build's package-info.json: a list one item a
      line, true or false, or the text
  package.py zip INSTALL_DIR PACKAGE_INFO OUT.zip [--source-date S]
      the install folder as it is, below one folder named after the app,
      ready to unzip and run: entries sorted, dated the source date in UTC
      (1980-01-01 if earlier), modes 0755 or 0644
  package.py check INSTALL_DIR PACKAGE_INFO
      fails, naming each, on a binary (PE file) of the install folder that
      the build lists neither as its own nor as from outside (or as both),
      a listed binary the folder lacks, and a plugin module that does not
      export its entry point
  package.py msi INSTALL_DIR PACKAGE_INFO OUT.msi [--product-version V]
                 [--source-date S]
      the Windows Installer package of the install folder, made by wixl from
      the source this writes beside it (OUT.wxs); the files' dates, the
      package's dates and its package code and ProductCode depend only on
      the files, the version and the source date
  package.py uninstaller INSTALL_DIR PACKAGE_INFO OUT.exe
                 [--product-version V] [--source-date S]
      the uninstaller of the setup program of the install folder, as a file
      of its own, to be signed before the setup program installs it
  package.py setup INSTALL_DIR PACKAGE_INFO OUT.exe --uninstaller FILE
                 [--product-version V] [--source-date S]
      the per-user setup program of the install folder (setup_exe.py),
      which installs FILE, made by the uninstaller command, as its
      uninstaller

The source date S (seconds since 1970) is SOURCE_DATE_EPOCH when not
given, else the last commit's time.

The installer puts every file of the install folder below the 64-bit
Program Files folder, per machine, with a Start-menu shortcut to the
executable and an Add/Remove Programs entry (name, publisher, version, the
executable's icon). All versions share one upgrade code: a package replaces
any installed copy of an older or equal major.minor.patch (Windows Installer
compares only those three fields, so a new build number replaces its
predecessor instead of installing beside it) and refuses to go on when a
newer one is installed. --product-version overrides the build's version;
tests use it to make two versions of one install folder.
"""
import argparse
import hashlib
import json
import os
import subprocess
import sys
import time
import uuid
import zipfile
from xml.sax.saxutils import quoteattr

import setup_exe

MSI_STAMP = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                         "msi_stamp.py")

DOWNGRADE_MESSAGE = ("A newer version of {name} is already installed. "
                     "Uninstall it first to install version {version}.")


def read_info(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def installed_files(install_dir):
    """Every file below |install_dir| as a relative path with "/", sorted
    (each folder's files by name, then its subfolders by name): the same
    order on every machine."""
    found = []
    for folder, dirs, files in os.walk(install_dir):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, install_dir)
            found.append(relative.replace(os.sep, "/"))
    if not found:
        raise SystemExit(f"package.py: {install_dir} holds no files")
    return found


# The earliest date a ZIP entry can hold, 1980-01-01 00:00 UTC.
ZIP_EARLIEST = 315532800


def zip_entry(name, date, executable):
    """A ZIP entry header that depends on nothing but its arguments: dated
    |date| (seconds since 1970) in UTC, whatever the local time zone (dates
    before 1980 get 1980-01-01), with Unix mode 0755 or 0644 whatever the
    umask, deflated."""
    entry = zipfile.ZipInfo(name, time.gmtime(max(date, ZIP_EARLIEST))[:6])
    entry.create_system = 3
    entry.external_attr = (0o100755 if executable else 0o100644) << 16
    entry.compress_type = zipfile.ZIP_DEFLATED
    return entry


def write_zip(install_dir, top, out, date):
    """The files below |install_dir| in |out|, below the folder |top|,
    sorted by path; entries as zip_entry makes them, a file being executable
    when its owner may execute it."""
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED,
                         compresslevel=9) as archive:
        for relative in installed_files(install_dir):
            path = os.path.join(install_dir, relative)
            executable = bool(os.stat(path).st_mode & 0o100)
            with open(path, "rb") as f:
                archive.writestr(zip_entry(f"{top}/{relative}", date,
                                           executable), f.read())


def is_pe(path):
    with open(path, "rb") as f:
        return f.read(2) == b"MZ"


def exported_names(path):
    from system_pefile import pefile
    image = pefile.PE(path, fast_load=True)
    image.parse_data_directories(directories=[
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_EXPORT"]])
    exports = getattr(image, "DIRECTORY_ENTRY_EXPORT", None)
    if exports is None:
        return set()
    return {symbol.name.decode() for symbol in exports.symbols
            if symbol.name}


def check(install_dir, info):
    """The faults of the install folder against the build's lists, one
    sentence each."""
    own = set(info["own_binaries"])
    outside = set(info.get("outside_binaries", []))
    faults = []
    shipped = [relative for relative in installed_files(install_dir)
               if is_pe(os.path.join(install_dir, relative))]
    for relative in shipped:
        if relative in own and relative in outside:
            faults.append(f"{relative} is listed both as made by this build "
                          "and as from outside")
        elif relative not in own | outside:
            faults.append(f"{relative} is a binary the build lists neither "
                          "as its own (own_binaries) nor as from outside "
                          "(outside_binaries)")
    for relative in sorted((own | outside) - set(shipped)):
        faults.append(f"the install folder has no {relative}")
    for module, entry_point in info.get("plugin_entry_points", {}).items():
        path = os.path.join(install_dir, module)
        if module in shipped and entry_point not in exported_names(path):
            faults.append(f"the plugin module {module} does not export "
                          f"{entry_point}, the entry point the host calls: "
                          "it is not the module the build was made with")
    return faults


LIMITS = (255, 255, 65535, 65535)


def parse_product_version(text):
    """The four fields of a Windows Installer product version, checked
    against its limits (255.255.65535.65535)."""
    fields = text.split(".")
    if not 3 <= len(fields) <= 4 or not all(f.isdigit() for f in fields):
        raise SystemExit(f"package.py: {text!r} is not a product version "
                         "(major.minor.patch[.build])")
    numbers = [int(f) for f in fields] + [0] * (4 - len(fields))
    for number, limit in zip(numbers, LIMITS):
        if number > limit:
            raise SystemExit(f"package.py: {text!r} is past the installer's "
                             "limits 255.255.65535.65535")
    return numbers


def replaced_below(version):
    """The first version after every major.minor.patch.build that shares
    |version|'s major.minor.patch: the exclusive end of the versions a
    package replaces. None past 255.255.65535, where nothing follows."""
    fields = version[:3]
    for index in (2, 1, 0):
        if fields[index] < LIMITS[index]:
            following = fields[:index] + [fields[index] + 1]
            following += [0] * (2 - index)
            return ".".join(str(f) for f in following)
    return None


def identifier(kind, relative):
    """A Windows Installer identifier for a folder or file, the same for the
    same path in every version of the package."""
    digest = hashlib.sha1(relative.encode("utf-8")).hexdigest()[:24].upper()
    return f"{kind}{digest}"


class Wxs:
    """Builds the source text line by line, indented."""

    def __init__(self):
        self.lines = []
        self.depth = 0

    def add(self, text):
        self.lines.append("  " * self.depth + text)

    def open(self, text):
        self.add(text)
        self.depth += 1

    def close(self, text):
        self.depth -= 1
        self.add(text)

    def text(self):
        return "\n".join(self.lines) + "\n"


def attr(value):
    """|value| as an XML attribute value, quoted and escaped."""
    return quoteattr(str(value))


def folder_tree(files):
    """{folder: ([subfolders], [files])} for every folder of |files|, the
    install folder being ""."""
    tree = {"": ([], [])}
    for relative in files:
        parts = relative.split("/")
        for depth in range(1, len(parts)):
            folder = "/".join(parts[:depth])
            if folder not in tree:
                tree[folder] = ([], [])
                tree["/".join(parts[:depth - 1])][0].append(folder)
        tree["/".join(parts[:-1])][1].append(relative)
    return tree


def write_folder(wxs, tree, folder, info, components):
    subfolders, files = tree[folder]
    for relative in files:
        component = identifier("C", relative)
        components.append(component)
        wxs.open(f'<Component Id={attr(component)} Guid="*" Win64="yes">')
        # wixl reads sources relative to its working folder, which is the
        # install folder.
        attributes = (f'Id={attr(identifier("F", relative))} '
                      f'Source={attr(relative)} KeyPath="yes"')
        if relative == info["executable"]:
            wxs.open(f"<File {attributes}>")
            wxs.add(f'<Shortcut Id="StartMenuShortcut" '
                    f'Directory="CommonProgramsFolder" '
                    f'Name={attr(info["name"])} '
                    f'Description={attr(info["name"])} '
                    f'WorkingDirectory="INSTALLDIR" Advertise="no"/>')
            wxs.close("</File>")
        else:
            wxs.add(f"<File {attributes}/>")
        wxs.close("</Component>")
    for sub in subfolders:
        name = sub.rsplit("/", 1)[-1]
        wxs.open(f"<Directory Id={attr(identifier('D', sub))} "
                 f"Name={attr(name)}>")
        write_folder(wxs, tree, sub, info, components)
        wxs.close("</Directory>")


def file_sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def product_code(info, product_version, install_dir, files):
    """The package's ProductCode, a name-based UUID of the upgrade code,
    the version and every file's path and hash: the same for the same
    contents, another for a changed file or version (so that an upgrade is
    never taken for a reinstall of the same product)."""
    lines = [product_version]
    lines += [f"{file_sha256(os.path.join(install_dir, f))} {f}"
              for f in files]
    return str(uuid.uuid5(uuid.UUID(info["upgrade_code"]),
                          "\n".join(lines))).upper()


def package_code(code):
    """The package code (the summary information's revision number),
    derived from the ProductCode: one package, one code."""
    return str(uuid.uuid5(uuid.UUID(code), "package")).upper()


def make_wxs(install_dir, info, product_version, code):
    install_dir = os.path.abspath(install_dir)
    files = installed_files(install_dir)
    if info["executable"] not in files:
        raise SystemExit(f"package.py: {install_dir} has no "
                         f"{info['executable']}")
    name = info["name"]
    # Replaced: every installed version up to this major.minor.patch (its
    # end is exclusive: wixl drops IncludeMaximum). Refused: any newer one.
    replace_below = replaced_below(parse_product_version(product_version))
    if replace_below is None:
        raise SystemExit(f"package.py: no version can follow "
                         f"{product_version}; an upgrade needs one")
    message = DOWNGRADE_MESSAGE.format(name=name, version=product_version)

    wxs = Wxs()
    wxs.add('<?xml version="1.0" encoding="utf-8"?>')
    wxs.open('<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">')
    wxs.open(f'<Product Id={attr(code)} Name={attr(name)} '
             'Language="1033" '
             f'Version={attr(product_version)} '
             f'Manufacturer={attr(info["publisher"])} '
             f'UpgradeCode={attr(info["upgrade_code"])}>')
    wxs.add(f'<Package InstallerVersion="500" Compressed="yes" '
            f'InstallScope="perMachine" Description={attr(name)}/>')
    wxs.add(f'<Media Id="1" Cabinet={attr(name + ".cab")} EmbedCab="yes"/>')
    wxs.open(f'<Upgrade Id={attr(info["upgrade_code"])}>')
    wxs.add(f'<UpgradeVersion Minimum="0.0.0" IncludeMinimum="yes" '
            f'Maximum={attr(replace_below)} '
            f'Property="OLDER_VERSION_FOUND"/>')
    wxs.add(f'<UpgradeVersion Minimum={attr(product_version)} '
            f'IncludeMinimum="no" OnlyDetect="yes" '
            f'Property="NEWER_VERSION_FOUND"/>')
    wxs.close("</Upgrade>")
    wxs.add(f"<Condition Message={attr(message)}>"
            "NOT NEWER_VERSION_FOUND</Condition>")
    wxs.open("<InstallExecuteSequence>")
    wxs.add('<RemoveExistingProducts After="InstallValidate"/>')
    wxs.close("</InstallExecuteSequence>")
    # The Add/Remove Programs icon: the executable's own icon resource.
    wxs.add(f'<Icon Id={attr(info["executable"])} '
            f'SourceFile={attr(info["executable"])}/>')
    wxs.add(f'<Property Id="ARPPRODUCTICON" '
            f'Value={attr(info["executable"])}/>')
    wxs.add('<Property Id="ARPNOMODIFY" Value="1"/>')

    components = []
    wxs.open('<Directory Id="TARGETDIR" Name="SourceDir">')
    wxs.open('<Directory Id="ProgramFiles64Folder">')
    wxs.open(f'<Directory Id="INSTALLDIR" Name={attr(name)}>')
    write_folder(wxs, folder_tree(files), "", info, components)
    wxs.close("</Directory>")
    wxs.close("</Directory>")
    # The shortcut goes to the all-users Start menu, named from
    # CommonAppDataFolder: ProgramMenuFolder is that folder for a
    # per-machine package on Windows, but Wine resolves it to the installing
    # user's, where the per-user setup program keeps its own shortcut of the
    # same name. Each package keeps its own.
    wxs.open('<Directory Id="CommonAppDataFolder">')
    wxs.open('<Directory Id="CommonMicrosoftFolder" Name="Microsoft">')
    wxs.open('<Directory Id="CommonWindowsFolder" Name="Windows">')
    wxs.open('<Directory Id="CommonStartMenuFolder" Name="Start Menu">')
    wxs.add('<Directory Id="CommonProgramsFolder" Name="Programs"/>')
    for _ in range(4):
        wxs.close("</Directory>")
    wxs.close("</Directory>")

    wxs.open(f'<Feature Id="Complete" Title={attr(name)} Level="1">')
    for component in components:
        wxs.add(f"<ComponentRef Id={attr(component)}/>")
    wxs.close("</Feature>")
    wxs.close("</Product>")
    wxs.close("</Wix>")
    return wxs.text()


def write_msi(install_dir, info, product_version, out, date):
    """Writes |out| with wixl, then fixes what wixl leaves to chance: the
    files' dates in the cabinet (their modification times, set here to
    |date|), the package code and the summary's dates (msi_stamp.py)."""
    out = os.path.abspath(out)
    files = installed_files(install_dir)
    for relative in files:
        os.utime(os.path.join(install_dir, relative), (date, date))
    code = product_code(info, product_version, install_dir, files)
    source = os.path.splitext(out)[0] + ".wxs"
    with open(source, "w", encoding="utf-8") as f:
        f.write(make_wxs(install_dir, info, product_version, code))
    subprocess.run(["wixl", "--arch", "x64", "--output", out, source],
                   cwd=install_dir, check=True)
    subprocess.run([MSI_STAMP, out, package_code(code), str(date)],
                   check=True)


def source_date(args):
    """--source-date when given, else SOURCE_DATE_EPOCH, else the last
    commit's time."""
    if args.source_date is not None:
        return args.source_date
    return setup_exe.source_date()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    commands = parser.add_subparsers(dest="command", required=True)
    info = commands.add_parser("info")
    info.add_argument("package_info")
    info.add_argument("field")
    archive = commands.add_parser("zip")
    archive.add_argument("install_dir")
    archive.add_argument("package_info")
    archive.add_argument("out")
    archive.add_argument("--source-date", type=int)
    checked = commands.add_parser("check")
    checked.add_argument("install_dir")
    checked.add_argument("package_info")
    msi = commands.add_parser("msi")
    msi.add_argument("install_dir")
    msi.add_argument("package_info")
    msi.add_argument("out")
    msi.add_argument("--product-version")
    msi.add_argument("--source-date", type=int)
    for command in ("uninstaller", "setup"):
        setup = commands.add_parser(command)
        setup.add_argument("install_dir")
        setup.add_argument("package_info")
        setup.add_argument("out")
        setup.add_argument("--product-version")
        setup.add_argument("--source-date", type=int)
    setup.add_argument("--uninstaller", required=True)
    commands.add_parser("source-date")
    args = parser.parse_args()

    if args.command == "info":
        value = read_info(args.package_info)[args.field]
        if isinstance(value, list):
            print("\n".join(value))
        else:
            print(json.dumps(value) if isinstance(value, bool) else value)
    elif args.command == "source-date":
        print(setup_exe.source_date())
    elif args.command in ("uninstaller", "setup"):
        info = read_info(args.package_info)
        if "app_id" not in info:
            raise SystemExit(f"package.py: {args.package_info} has no app_id "
                             "(made before the setup program was: configure "
                             "the build again)")
        version = ".".join(str(n) for n in parse_product_version(
            args.product_version or info["product_version"]))
        files = installed_files(args.install_dir)
        if info["executable"] not in files:
            raise SystemExit(f"package.py: {args.install_dir} has no "
                             f"{info['executable']}")
        if args.command == "uninstaller":
            setup_exe.write_uninstaller(args.install_dir, files, info,
                                        version, args.out, source_date(args))
        else:
            setup_exe.write_setup(args.install_dir, files, info, version,
                                  args.out, source_date(args),
                                  os.path.abspath(args.uninstaller))
    elif args.command == "check":
        faults = check(args.install_dir, read_info(args.package_info))
        for fault in faults:
            print(f"package.py: {fault}", file=sys.stderr)
        return 1 if faults else 0
    elif args.command == "zip":
        write_zip(args.install_dir, read_info(args.package_info)["name"],
                  args.out, source_date(args))
    else:
        info = read_info(args.package_info)
        write_msi(args.install_dir, info,
                  args.product_version or info["product_version"], args.out,
                  source_date(args))


if __name__ == "__main__":
    sys.exit(main())
