#!/usr/bin/env python3
"""The packages of an installed orvella folder, for scripts/package.sh.

  package.py info PACKAGE_INFO FIELD
      prints a field of a build's package-info.json: a list one item a
      line, true or false, or the text
  package.py zip INSTALL_DIR PACKAGE_INFO OUT.zip
      the install folder as it is, below one folder named after the app,
      ready to unzip and run
  package.py msi INSTALL_DIR PACKAGE_INFO OUT.msi [--product-version V]
      the Windows Installer package of the install folder, made by wixl from
      the source this writes beside it (OUT.wxs)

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
import zipfile
from xml.sax.saxutils import quoteattr

DOWNGRADE_MESSAGE = ("A newer version of {name} is already installed. "
                     "Uninstall it first to install version {version}.")


def read_info(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def installed_files(install_dir):
    """Every file below |install_dir| as a relative path with "/", sorted."""
    found = []
    for folder, dirs, files in os.walk(install_dir):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(folder, name)
            found.append(os.path.relpath(path, install_dir).replace(os.sep, "/"))
    if not found:
        raise SystemExit(f"package.py: {install_dir} holds no files")
    return found


def write_zip(install_dir, top, out):
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as archive:
        for relative in installed_files(install_dir):
            archive.write(os.path.join(install_dir, relative),
                          f"{top}/{relative}")


def parse_product_version(text):
    """The four fields of a Windows Installer product version, checked
    against its limits (255.255.65535.65535)."""
    fields = text.split(".")
    limits = (255, 255, 65535, 65535)
    if not 3 <= len(fields) <= 4 or not all(f.isdigit() for f in fields):
        raise SystemExit(f"package.py: {text!r} is not a product version "
                         "(major.minor.patch[.build])")
    numbers = [int(f) for f in fields] + [0] * (4 - len(fields))
    for number, limit in zip(numbers, limits):
        if number > limit:
            raise SystemExit(f"package.py: {text!r} is past the installer's "
                             "limits 255.255.65535.65535")
    return numbers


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


def a(value):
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


def write_folder(wxs, tree, folder, install_dir, info, components):
    subfolders, files = tree[folder]
    for relative in files:
        component = identifier("C", relative)
        components.append(component)
        wxs.open(f'<Component Id={a(component)} Guid="*" Win64="yes">')
        # wixl reads sources relative to its working folder, which is the
        # install folder.
        attributes = (f'Id={a(identifier("F", relative))} '
                      f'Source={a(relative)} KeyPath="yes"')
        if relative == info["executable"]:
            wxs.open(f"<File {attributes}>")
            wxs.add(f'<Shortcut Id="StartMenuShortcut" '
                    f'Directory="ProgramMenuFolder" Name={a(info["name"])} '
                    f'Description={a(info["name"])} '
                    f'WorkingDirectory="INSTALLDIR" Advertise="no"/>')
            wxs.close("</File>")
        else:
            wxs.add(f"<File {attributes}/>")
        wxs.close("</Component>")
    for sub in subfolders:
        name = sub.rsplit("/", 1)[-1]
        wxs.open(f"<Directory Id={a(identifier('D', sub))} Name={a(name)}>")
        write_folder(wxs, tree, sub, install_dir, info, components)
        wxs.close("</Directory>")


def make_wxs(install_dir, info, product_version):
    install_dir = os.path.abspath(install_dir)
    files = installed_files(install_dir)
    if info["executable"] not in files:
        raise SystemExit(f"package.py: {install_dir} has no "
                         f"{info['executable']}")
    major, minor, patch, _ = parse_product_version(product_version)
    name = info["name"]
    # Replaced: every installed version up to this major.minor.patch (its
    # end is exclusive: wixl drops IncludeMaximum). Refused: any newer one.
    replace_below = f"{major}.{minor}.{patch + 1}"
    message = DOWNGRADE_MESSAGE.format(name=name, version=product_version)

    wxs = Wxs()
    wxs.add('<?xml version="1.0" encoding="utf-8"?>')
    wxs.open('<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">')
    wxs.open(f'<Product Id="*" Name={a(name)} Language="1033" '
             f'Version={a(product_version)} '
             f'Manufacturer={a(info["publisher"])} '
             f'UpgradeCode={a(info["upgrade_code"])}>')
    wxs.add(f'<Package InstallerVersion="500" Compressed="yes" '
            f'InstallScope="perMachine" Description={a(name)}/>')
    wxs.add(f'<Media Id="1" Cabinet={a(name + ".cab")} EmbedCab="yes"/>')
    wxs.open(f'<Upgrade Id={a(info["upgrade_code"])}>')
    wxs.add(f'<UpgradeVersion Minimum="0.0.0" IncludeMinimum="yes" '
            f'Maximum={a(replace_below)} Property="OLDER_VERSION_FOUND"/>')
    wxs.add(f'<UpgradeVersion Minimum={a(product_version)} '
            f'IncludeMinimum="no" OnlyDetect="yes" '
            f'Property="NEWER_VERSION_FOUND"/>')
    wxs.close("</Upgrade>")
    wxs.add(f"<Condition Message={a(message)}>"
            "NOT NEWER_VERSION_FOUND</Condition>")
    wxs.open("<InstallExecuteSequence>")
    wxs.add('<RemoveExistingProducts After="InstallValidate"/>')
    wxs.close("</InstallExecuteSequence>")
    # The Add/Remove Programs icon: the executable's own icon resource.
    wxs.add(f'<Icon Id={a(info["executable"])} '
            f'SourceFile={a(info["executable"])}/>')
    wxs.add(f'<Property Id="ARPPRODUCTICON" Value={a(info["executable"])}/>')
    wxs.add('<Property Id="ARPNOMODIFY" Value="1"/>')

    components = []
    wxs.open('<Directory Id="TARGETDIR" Name="SourceDir">')
    wxs.open('<Directory Id="ProgramFiles64Folder">')
    wxs.open(f'<Directory Id="INSTALLDIR" Name={a(name)}>')
    write_folder(wxs, folder_tree(files), "", install_dir, info, components)
    wxs.close("</Directory>")
    wxs.close("</Directory>")
    wxs.add('<Directory Id="ProgramMenuFolder"/>')
    wxs.close("</Directory>")

    wxs.open(f'<Feature Id="Complete" Title={a(name)} Level="1">')
    for component in components:
        wxs.add(f"<ComponentRef Id={a(component)}/>")
    wxs.close("</Feature>")
    wxs.close("</Product>")
    wxs.close("</Wix>")
    return wxs.text()


def write_msi(install_dir, info, product_version, out):
    out = os.path.abspath(out)
    source = os.path.splitext(out)[0] + ".wxs"
    with open(source, "w", encoding="utf-8") as f:
        f.write(make_wxs(install_dir, info, product_version))
    subprocess.run(["wixl", "--arch", "x64", "--output", out, source],
                   cwd=install_dir, check=True)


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
    msi = commands.add_parser("msi")
    msi.add_argument("install_dir")
    msi.add_argument("package_info")
    msi.add_argument("out")
    msi.add_argument("--product-version")
    args = parser.parse_args()

    if args.command == "info":
        value = read_info(args.package_info)[args.field]
        if isinstance(value, list):
            print("\n".join(value))
        else:
            print(json.dumps(value) if isinstance(value, bool) else value)
    elif args.command == "zip":
        write_zip(args.install_dir, read_info(args.package_info)["name"],
                  args.out)
    else:
        info = read_info(args.package_info)
        write_msi(args.install_dir, info,
                  args.product_version or info["product_version"], args.out)


if __name__ == "__main__":
    sys.exit(main())
