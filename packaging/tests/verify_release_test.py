#!/usr/bin/env python3
"""scripts/verify-release.sh on a release signed with a throwaway
certificate, in folders whose paths hold a comma, blanks and non-ASCII
letters:

- with its work folder beside it, the release is reproduced: the build it
  came from, packaged again with the release's signatures attached (the
  test's one rebuild);
- a work folder around the release (the release in its dist/ or
  signatures/), inside it, or reached through a symbolic link is refused
  (exit 2) and the release is left as it was;
- tampered copies of the release are never reproduced, the package and the
  field named: a changed byte in a ZIP member, the MSI, the setup program,
  the uninstaller it installs and the symbols archive; a missing, renamed
  or garbage package; a ZIP entry outside the ZIP's top folder. Each is
  compared with the one rebuild by the comparison step
  (packaging/release_diff.py), after checking that the signatures taken out
  of it, which its own rebuild would carry, are the release's;
- a release ZIP with an entry name of each bad kind, or an MSI with a
  folder named "..", is "not a release of this project" (exit 1), and
  nothing is written outside the work folder.

Usage: verify_release_test.py --build WINDOWS_BUILD_DIR --work WORK_DIR
"""
import json
import os
import shutil
import subprocess
import sys
import unittest
import zipfile

import test_main
from wine_host import file_tree

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "packaging"))
from system_pefile import pefile  # noqa: E402

ARGS = None
VERIFY = os.path.join(ROOT, "scripts", "verify-release.sh")
PACKAGE_PY = os.path.join(ROOT, "packaging", "package.py")
RELEASE_DIFF = os.path.join(ROOT, "packaging", "release_diff.py")
RELEASE_SIGNATURES = os.path.join(ROOT, "packaging", "release_signatures.py")
SUFFIXES = (".zip", ".msi", "-setup.exe", "-symbols.zip")


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True,
                          timeout=600, **kwargs)


def text_byte_flipped(data):
    """|data|, a PE file, with one byte of its .text section changed."""
    image = pefile.PE(data=data, fast_load=True)
    (text,) = [s for s in image.sections if s.Name.rstrip(b"\0") == b".text"]
    changed = bytearray(data)
    changed[text.PointerToRawData + 100] ^= 0x01
    return bytes(changed)


def rewrite_zip(path, change=None, extra=()):
    """Writes the ZIP |path| again, each entry's data passed through
    change(name, data), then the (name, data) entries |extra|."""
    with zipfile.ZipFile(path) as read:
        entries = [(entry, read.read(entry)) for entry in read.infolist()]
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as write:
        for entry, data in entries:
            write.writestr(entry, change(entry.filename, data)
                           if change else data)
        for name, data in extra:
            write.writestr(name, data)


class VerifyReleaseTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(ARGS.work, ignore_errors=True)
        cls.work = os.path.join(ARGS.work, "a release, its chécks")
        os.makedirs(cls.work)
        key, cert = (os.path.join(cls.work, n) for n in ("key.pem",
                                                          "cert.pem"))
        cls.pkcs12 = os.path.join(cls.work, "throwaway.p12")
        run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
             "-keyout", key, "-out", cert, "-days", "2",
             "-subj", "/CN=orvella throwaway release"], check=True)
        run(["openssl", "pkcs12", "-export", "-inkey", key, "-in", cert,
             "-out", cls.pkcs12, "-passout", "pass:throwaway"], check=True)
        with open(os.path.join(ARGS.build, "package-info.json")) as f:
            cls.info = json.load(f)
        cls.base = f"{cls.info['name']}-{cls.info['version']}-windows-x64"
        cls.release = os.path.join(cls.work, "the release")
        env = {**os.environ, "ORVELLA_SIGN_PKCS12": cls.pkcs12,
               "ORVELLA_SIGN_PASSWORD": "throwaway"}
        env.pop("ORVELLA_SIGN_TIMESTAMP_URL", None)
        cls.packaged = run([os.path.join(ROOT, "scripts", "package.sh"),
                            "--from-build", ARGS.build, "--dist",
                            cls.release], env=env)
        cls.beside = os.path.join(cls.work, "wörk, beside")
        cls.verified = cls.verify(cls.release, cls.beside)
        cls.rebuilt = os.path.join(cls.beside, "dist")

    def setUp(self):
        self.assertEqual(self.packaged.returncode, 0,
                         self.packaged.stdout + self.packaged.stderr)

    @staticmethod
    def verify(release, work):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("ORVELLA_SIGN_")}
        return run([VERIFY, "--from-build", ARGS.build, "--work", work,
                    release], env=env)

    def copy_of_release(self, *path):
        folder = os.path.join(self.work, *path)
        shutil.rmtree(folder, ignore_errors=True)
        shutil.copytree(self.release, folder)
        return folder

    def signatures_of(self, release):
        """{name: bytes} of the signatures release_signatures.py takes out
        of |release|."""
        out = release + " signatures"
        shutil.rmtree(out, ignore_errors=True)
        done = run([sys.executable, RELEASE_SIGNATURES, release, out])
        self.assertEqual(done.returncode, 0, done.stderr)
        return file_tree(out)

    def test_release_with_its_work_folder_beside_it_is_reproduced(self):
        self.assertEqual(self.verified.returncode, 0,
                         self.verified.stdout + self.verified.stderr)
        self.assertEqual(self.verified.stdout.splitlines(),
                         [f"same {self.base}{s}" for s in SUFFIXES] +
                         ["reproduced"])

    def test_work_folder_around_or_inside_the_release_is_refused(self):
        # Before: the rebuild emptied WORK/dist first, deleting the release
        # there, and compared the rebuild with itself: "reproduced".
        garbage = f"{self.base}.msi"
        cases = []
        for name, inner in (("around its dist", "dist"),
                            ("around its signatures", "signatures")):
            work = os.path.join(self.work, "overlap", name)
            cases.append((name, work, self.copy_of_release(work, inner)))
        inside = self.copy_of_release("overlap", "inside it")
        cases.append(("inside it", os.path.join(inside, "work, ö"), inside))
        work = os.path.join(self.work, "overlap", "through a link")
        target = self.copy_of_release(work, "dist")
        link = os.path.join(self.work, "overlap", "a link to it")
        os.symlink(target, link)
        cases.append(("through a link", work, link))
        with open(os.path.join(cases[1][2], garbage), "wb") as f:
            f.write(b"not an MSI" * 100)
        for name, work, release in cases:
            with self.subTest(work=name):
                before = file_tree(release)
                refused = self.verify(release, work)
                self.assertEqual(refused.returncode, 2,
                                 refused.stdout + refused.stderr)
                self.assertIn(" overlap: the rebuild would write where the "
                              "release is", refused.stderr)
                self.assertEqual(refused.stdout, "")
                self.assertEqual(file_tree(release), before)
        self.assertFalse(os.path.exists(os.path.join(inside, "work, ö")))

    def tampered_setup_uninstaller(self, release):
        """Makes the release's setup program again around its uninstaller
        with one byte changed, and gives it the release's signature back."""
        setup = os.path.join(release, self.base + "-setup.exe")
        unpacked = subprocess.run(["7zz", "e", "-so", "-tNsis", setup,
                                   "uninstall.exe"], capture_output=True,
                                  check=True, timeout=120).stdout
        uninstaller = os.path.join(release + " parts", "uninstall.exe")
        stage = os.path.join(release + " parts", "stage")
        os.makedirs(stage)
        with open(uninstaller, "wb") as f:
            f.write(text_byte_flipped(unpacked))
        with zipfile.ZipFile(os.path.join(release, self.base + ".zip")) as z:
            z.extractall(stage)
        remade = os.path.join(release + " parts", "setup.exe")
        run([sys.executable, PACKAGE_PY, "setup",
             os.path.join(stage, self.info["name"]),
             os.path.join(ARGS.build, "package-info.json"), remade,
             "--source-date", str(self.info["source_date_epoch"]),
             "--uninstaller", uninstaller], check=True)
        signature = os.path.join(release + " parts", "setup.sig")
        run(["osslsigncode", "extract-signature", "-in", setup, "-out",
             signature], check=True)
        os.remove(setup)
        run(["osslsigncode", "attach-signature", "-sigin", signature, "-in",
             remade, "-out", setup])
        self.assertTrue(os.path.exists(setup))

    def test_tampered_release_is_never_reproduced(self):
        base = self.base
        with zipfile.ZipFile(os.path.join(self.release,
                                          base + "-symbols.zip")) as z:
            (stored,) = [n for n in z.namelist()
                         if n.endswith("/orvella.exe")]
        with zipfile.ZipFile(os.path.join(self.release, base + ".zip")) as z:
            signed_exe = z.read("orvella/orvella.exe")

        def flip_in_file(name, find):
            def change(release):
                path = os.path.join(release, name)
                with open(path, "rb") as f:
                    data = bytearray(f.read())
                data[find(bytes(data))] ^= 0x01
                with open(path, "wb") as f:
                    f.write(data)
            return change

        def flip_in_zip(name, member):
            return lambda release: rewrite_zip(
                os.path.join(release, name),
                lambda entry, data: (text_byte_flipped(data)
                                     if entry == member else data))

        def setup_text(data):
            image = pefile.PE(data=data, fast_load=True)
            return [s for s in image.sections
                    if s.Name.rstrip(b"\0") == b".text"][0].PointerToRawData

        def write(name, data):
            def change(release):
                with open(os.path.join(release, name), "wb") as f:
                    f.write(data)
            return change

        upgrade_code = self.info["upgrade_code"].encode()
        cases = [
            # (what, change(release folder), the lines that differ from
            # "same", the signatures the change takes away)
            ("a byte of a ZIP member",
             flip_in_zip(base + ".zip", "orvella/flutter_windows.dll"),
             {base + ".zip": "ZIP entry orvella/flutter_windows.dll: "
              "section .text"}, ()),
            ("a byte of the MSI",
             flip_in_file(base + ".msi", lambda d: d.index(upgrade_code)),
             {base + ".msi": "MSI table Property"}, ()),
            ("a byte of the setup program",
             flip_in_file(base + "-setup.exe", lambda d: setup_text(d) + 64),
             {base + "-setup.exe": "section .text"}, ()),
            ("a byte of the uninstaller it installs",
             self.tampered_setup_uninstaller,
             {base + "-setup.exe": "setup program file uninstall.exe: "
              "section .text"}, ()),
            ("a byte of the symbols archive",
             flip_in_zip(base + "-symbols.zip", stored),
             {base + "-symbols.zip": f"ZIP entry {stored}: section .text"},
             ()),
            ("the MSI missing",
             lambda release: os.remove(os.path.join(release, base + ".msi")),
             {base + ".msi": "missing from the release"}, [base + ".msi"]),
            ("the setup program renamed",
             lambda release: os.rename(
                 os.path.join(release, base + "-setup.exe"),
                 os.path.join(release, "orvella-setup.exe")),
             {base + "-setup.exe": "missing from the release",
              "orvella-setup.exe": "not made by a build"},
             [base + "-setup.exe", "uninstall.exe"]),
            ("a garbage MSI", write(base + ".msi", b"not an MSI" * 100),
             {base + ".msi": "byte 0"}, [base + ".msi"]),
            # Before: an IndexError, "the signatures cannot be read".
            ("a ZIP entry outside the top folder",
             lambda release: rewrite_zip(os.path.join(release, base + ".zip"),
                                         extra=[("evil.exe", signed_exe)]),
             {base + ".zip": "ZIP entry evil.exe: only in the release"}, ()),
        ]
        signatures = self.signatures_of(self.release)
        for number, (what, change, differing, dropped) in enumerate(cases):
            with self.subTest(release=what):
                release = self.copy_of_release("tampered", f"{number}, ü")
                change(release)
                expected = {name: data for name, data in signatures.items()
                            if name[:-len(".sig")] not in dropped}
                self.assertEqual(self.signatures_of(release), expected)
                compared = run([sys.executable, RELEASE_DIFF, release,
                                self.rebuilt])
                self.assertEqual(compared.returncode, 1,
                                 compared.stdout + compared.stderr)
                packages = [base + s for s in SUFFIXES]
                lines = [f"differs {name}: {differing[name]}"
                         if name in differing else f"same {name}"
                         for name in packages]
                lines += [f"differs {name}: {field}"
                          for name, field in differing.items()
                          if name not in packages]
                self.assertEqual(compared.stdout.splitlines(),
                                 lines + ["not reproduced"])

    def test_bad_entry_names_are_not_a_release_and_nothing_is_written(self):
        outside = os.path.join(self.work, "outside")
        os.makedirs(outside, exist_ok=True)
        target = os.path.join(outside, "deep", "evil")
        with zipfile.ZipFile(os.path.join(self.release,
                                          self.base + ".zip")) as z:
            signed_exe = z.read("orvella/orvella.exe")
        cases = [
            # (name, what is wrong with it)
            (target, "is an absolute path"),
            # Before: written as TARGET.sig, the folders on the way made.
            ("orvella/" + target, "has an empty part"),
            ("orvella/../../outside/deep/evil", "has a '.' or '..' part"),
            ("orvella\\..\\..\\outside\\evil", "has a '.' or '..' part"),
            ("C:/outside/evil", "has a drive letter"),
            ("orvella/C:evil", "has a drive letter"),
            ("orvella//evil", "has an empty part"),
            ("orvella/./evil", "has a '.' or '..' part"),
        ]
        cases = [(f"ZIP entry {name!r} {fault}",
                  lambda release, name=name: rewrite_zip(
                      os.path.join(release, self.base + ".zip"),
                      extra=[(name, signed_exe)]))
                 for name, fault in cases]
        # A folder of the MSI that msiextract would put above its own.
        cases.append(("MSI folder '..' has a '.' or '..' part",
                      lambda release: run([
                          "msibuild", os.path.join(release,
                                                   self.base + ".msi"),
                          "-q", "UPDATE Directory SET DefaultDir='..|..' "
                          "WHERE Directory='INSTALLDIR'"], check=True)))
        for number, (fault, change) in enumerate(cases):
            with self.subTest(fault=fault):
                release = self.copy_of_release("bad names", str(number))
                change(release)
                work = os.path.join(self.work, "bad names", f"{number} work")
                refused = self.verify(release, work)
                self.assertEqual(refused.returncode, 1,
                                 refused.stdout + refused.stderr)
                self.assertIn(f"verify-release.sh: {release} is not a "
                              f"release of this project: {fault}\n",
                              refused.stderr)
                self.assertEqual(refused.stdout, "")
                self.assertEqual(os.listdir(outside), [])
                self.assertEqual([n for n in file_tree(work)
                                  if n.endswith(".sig")], [])
                self.assertFalse(os.path.exists(os.path.join(work, "dist")))


def main():
    global ARGS
    ARGS = test_main.options("--build", "--work")
    test_main.run()


if __name__ == "__main__":
    main()
