#!/usr/bin/env python3
"""Package-manager manifests of a release, for scripts/package.sh
--release-url.

  package_managers.py winget --info PACKAGE_INFO --setup SETUP.exe
                             --msi PACKAGE.msi --url URL OUT_DIR
      writes the winget manifest of the release in its multi-file form,
      manifest version 1.10.0, into OUT_DIR: ID.yaml (version),
      ID.installer.yaml and ID.locale.en-US.yaml, ID being
      PUBLISHER.NAME. The setup program is a nullsoft installer for the
      user (its silent switch, and its uninstall key as ProductCode), the
      MSI a wix installer for the machine (its ProductCode and
      UpgradeCode); each with its address below URL and its SHA-256.
  package_managers.py scoop --info PACKAGE_INFO --zip PACKAGE.zip --url URL
                            OUT.json
      writes the Scoop manifest of the ZIP.

Every value is written as a JSON string or number, which YAML reads as it
is; members keep a fixed order, so the same inputs give the same bytes.
"""
import argparse
import json
import os
import re
import subprocess
import sys
import urllib.parse

from package import file_sha256

MANIFEST_VERSION = "1.10.0"
LOCALE = "en-US"
# The setup program's exit codes (packaging/setup_exe.py) as winget names
# them.
SETUP_RETURN_CODES = [(2, "fileInUse"), (3, "packageInUse"), (4, "downgrade")]


def address(url, path):
    """|url| followed by the file name of |path|, escaped as a URL path."""
    return url.rstrip("/") + "/" + urllib.parse.quote(os.path.basename(path),
                                                      safe="+-._~")


def package_identifier(info):
    """PUBLISHER.NAME, each without the characters winget refuses in an
    identifier's parts."""
    def part(text):
        cleaned = re.sub(r'[.\s\\/:*?"<>|\x00-\x1f]', "", text)[:32]
        if not cleaned:
            raise SystemExit(f"package_managers.py: {text!r} leaves nothing "
                             "for a package identifier")
        return cleaned
    return f"{part(info['publisher'])}.{part(info['name'])}"


def msi_property(msi, name):
    """A property of the MSI's Property table, read with msiinfo."""
    table = subprocess.run(["msiinfo", "export", msi, "Property"],
                           capture_output=True, text=True, check=True,
                           timeout=60).stdout
    for line in table.splitlines():
        fields = line.rstrip("\r").split("\t")
        if len(fields) == 2 and fields[0] == name:
            return fields[1]
    raise SystemExit(f"package_managers.py: {msi} has no {name}")


def yaml(value, depth=0):
    """|value| (dicts, lists, strings, numbers) as YAML lines."""
    pad = "  " * depth
    lines = []
    for key, item in value.items():
        if isinstance(item, dict):
            lines.append(f"{pad}{key}:")
            lines += yaml(item, depth + 1)
        elif isinstance(item, list):
            lines.append(f"{pad}{key}:")
            for entry in item:
                inner = yaml(entry, depth + 1)
                lines.append(f"{pad}- " + inner[0].lstrip())
                lines += inner[1:]
        else:
            lines.append(f"{pad}{key}: {json.dumps(item)}")
    return lines


def write_yaml(path, header, value):
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write(f"# {header}\n" + "\n".join(yaml(value)) + "\n")


def write_winget(info, setup, msi, url, out):
    identifier = package_identifier(info)
    version = info["product_version"]
    head = {"PackageIdentifier": identifier, "PackageVersion": version}
    tail = {"ManifestVersion": MANIFEST_VERSION}
    os.makedirs(out, exist_ok=True)
    made_by = "written by packaging/package_managers.py"
    write_yaml(os.path.join(out, f"{identifier}.yaml"),
               f"The winget version manifest, {made_by}",
               {**head, "DefaultLocale": LOCALE, "ManifestType": "version",
                **tail})
    installers = {
        **head,
        "Installers": [
            {
                "Architecture": "x64",
                "InstallerType": "nullsoft",
                "Scope": "user",
                "InstallerUrl": address(url, setup),
                "InstallerSha256": file_sha256(setup).upper(),
                "InstallerSwitches": {"Silent": "/S",
                                      "SilentWithProgress": "/S"},
                "ExpectedReturnCodes": [
                    {"InstallerReturnCode": code, "ReturnResponse": response}
                    for code, response in SETUP_RETURN_CODES],
                "UpgradeBehavior": "install",
                "ProductCode": info["app_id"],
            },
            {
                "Architecture": "x64",
                "InstallerType": "wix",
                "Scope": "machine",
                "InstallerUrl": address(url, msi),
                "InstallerSha256": file_sha256(msi).upper(),
                "UpgradeBehavior": "install",
                "ProductCode": msi_property(msi, "ProductCode"),
                "AppsAndFeaturesEntries": [
                    {"UpgradeCode": msi_property(msi, "UpgradeCode")}],
            },
        ],
        "ManifestType": "installer",
        **tail,
    }
    write_yaml(os.path.join(out, f"{identifier}.installer.yaml"),
               f"The winget installer manifest, {made_by}", installers)
    write_yaml(os.path.join(out, f"{identifier}.locale.{LOCALE}.yaml"),
               f"The winget default locale manifest, {made_by}",
               {**head, "PackageLocale": LOCALE,
                "Publisher": info["publisher"],
                "PackageName": info["name"],
                "License": f"Proprietary, (c) {info['publisher']}",
                "ShortDescription": f"The {info['name']} desktop application.",
                "ManifestType": "defaultLocale", **tail})


def write_scoop(info, archive, url, out):
    executable = info["executable"]
    manifest = {
        "version": info["product_version"],
        "description": f"The {info['name']} desktop application.",
        "homepage": url,
        "license": f"Proprietary, (c) {info['publisher']}",
        "architecture": {"64bit": {"url": address(url, archive),
                                   "hash": file_sha256(archive)}},
        "extract_dir": info["name"],
        "bin": executable,
        "shortcuts": [[executable, info["name"]]],
    }
    with open(out, "w", encoding="utf-8", newline="\n") as f:
        f.write(json.dumps(manifest, indent=4) + "\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    commands = parser.add_subparsers(dest="command", required=True)
    winget = commands.add_parser("winget")
    scoop = commands.add_parser("scoop")
    for command in (winget, scoop):
        command.add_argument("--info", required=True)
        command.add_argument("--url", required=True)
        command.add_argument("out")
    winget.add_argument("--setup", required=True)
    winget.add_argument("--msi", required=True)
    scoop.add_argument("--zip", required=True)
    args = parser.parse_args()
    if not re.match(r"^https://[^\s/?#]+(/[^\s?#]*)?$", args.url):
        raise SystemExit(f"package_managers.py: {args.url} is not an "
                         "https:// address")
    with open(args.info, encoding="utf-8") as f:
        info = json.load(f)
    if args.command == "winget":
        write_winget(info, args.setup, args.msi, args.url, args.out)
    else:
        write_scoop(info, args.zip, args.url, args.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
