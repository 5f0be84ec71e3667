#!/usr/bin/env python3
"""The host's crash handling, end to end under Wine: the build is packaged
(scripts/package.sh --from-build), the ZIP unzipped, and the shipped
orvella.exe run in a private Wine prefix with a stand-in engine script that
(standin/engine/scripts/crash-in-plugin.txt) sends the message "crash" to
a stand-in plugin module, which then writes
through a null pointer: a crash inside a module that, as a user's plugin
would be, is in the package but not in the symbols archive.

- The host has its crash watcher write a minidump into the app's crashes
  folder (local application data, APP_ID\\crashes), names it in one line on
  standard error, and ends with the access violation's code, 0xC0000005; of
  eleven earlier dumps there, written while the clock was a year ahead, the
  nine last written stay beside it (ten kept).
- With ORVELLA_CRASH_DUMPS=0 no dump is written; a dump not done within
  ORVELLA_CRASH_DUMP_TIMEOUT seconds is given up, said so in the line, the
  process still ends with the exception's code, and once the watcher ends
  neither the dump nor its partial file is left.
- scripts/symbolize.sh on that dump, the package and a symbols archive
  without the plugin module prints the app's version and build date and the
  crashing thread's frames, through the plugin (its exported name and an
  offset), the engine and the host down to wWinMain, ours with the function
  and file:line of the table below. Given files of another build (one line
  moved) it refuses, naming them: its symbols archive (of a later source
  date, and of the same one, which only the dump's build ids tell apart),
  its debug file in ours, its engine library in our package.
- The symbols archive is a symbol store of the build's own binaries: each
  shipped binary's CodeView GUID and age (read with pefile) are its PDB's
  (read with llvm-pdbutil) and its debug file's, and the index's code ids
  and SHA-256 are the shipped files'.

The dump is read here with a minidump reader of this test's own.

Usage: crash_test.py --build WINDOWS_BUILD_DIR --work WORK_DIR
                     --launcher LAUNCH_WITH_ARGS_EXE --prefix PRIVATE_PREFIX
"""
import argparse
import hashlib
import json
import os
import pwd
import re
import shutil
import struct
import subprocess
import sys
import time
import unittest
import zipfile

try:
    import pefile
except ImportError:
    # Debian's python3-pefile is installed for the system's Python; an
    # interpreter of another origin first on PATH (pyenv) finds it there.
    sys.path.append("/usr/lib/python3/dist-packages")
    import pefile

ARGS = None
ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
ACCESS_VIOLATION = 0xC0000005
# Wine's dbghelp reads the process's memory through the Wine server, a
# request per few bytes: a dump of the host takes it tens of seconds on a
# busy machine, where Windows takes well under one.
WINE_DUMP_TIMEOUT = "300"


# The plugin module that crashes, and the script that has it crash (the
# recipe for trying the crash tools in shell/CRASHES.md runs the same).
PLUGIN = "url_launcher_windows_plugin.dll"
with open(os.path.join(ROOT, "standin", "engine", "scripts",
                       "crash-in-plugin.txt")) as script:
    CRASH_SCRIPT = script.read()

# Frames of the crashing thread, in this order from the crash down to
# wWinMain: module, function (for the plugin, the start of its exported
# name with an offset), source file and the text of the line each frame is
# at (its number is looked up in the source). Other frames (the standard
# library's, Wine's user32.dll) may come between.
FRAMES = [
    (PLUGIN, "UrlLauncherWindowsRegisterWithRegistrar+0x", None, None),
    ("flutter_windows.dll", "standin::Messenger::Dispatch",
     "standin/engine/messenger.cc",
     "callback.function(AsHandle(this), &record, callback.user_data);"),
    ("flutter_windows.dll", "standin::MainThreadQueue::RunPending",
     "standin/engine/task_queue.cc", "for (auto& task : batch) task();"),
    ("flutter_windows.dll",
     "standin::scripted_run::(anonymous namespace)::ScriptWindowProc",
     "standin/engine/scripted_run_win.cc",
     "MainThreadQueue::Instance().RunPending();"),
    ("flutter_windows.dll",
     "standin::scripted_run::(anonymous namespace)::ScriptWindowProc",
     "standin/engine/scripted_run_win.cc", "Run::Instance().Tick();"),
    ("orvella.exe", "wWinMain", "shell/main.cc",
     "::DispatchMessageW(&message);"),
]


def source_line(relative, text):
    """The number of the one line of |relative| that holds |text|."""
    with open(os.path.join(ROOT, relative), encoding="utf-8") as f:
        numbers = [number for number, line in enumerate(f, 1)
                   if text in line]
    if len(numbers) != 1:
        raise AssertionError(f"{text!r} is on {len(numbers)} lines of "
                             f"{relative}")
    return numbers[0]


def other_build(same_date=False):
    """Files of another build, one whose engine library has
    deliberate_crash.cc with its lines one further down, linked from the
    build's other objects at a later source date (as another commit's
    build is), or at the same one (another build of the same commit):
    {"symbols": its symbols archive, "dll": its shipped (stripped) engine
    library, "debug": that library's debug file}."""
    label = "other-same-date" if same_date else "other"
    other = os.path.join(ARGS.work, label)
    shutil.rmtree(other, ignore_errors=True)
    os.makedirs(other)
    commands = subprocess.run(
        ["ninja", "-C", ARGS.build, "-t", "commands",
         "bin/flutter_windows.dll"], capture_output=True, text=True,
        check=True).stdout.splitlines()
    relative = "standin/engine/deliberate_crash.cc"
    source = os.path.join(other, "deliberate_crash.cc")
    with open(os.path.join(ROOT, relative)) as f:
        moved = "\n" + f.read()
    with open(source, "w") as f:
        f.write(moved)
    obj = [c for c in commands if " -c " in c and relative in c][0]
    old_obj = re.search(r" -o (\S+deliberate_crash\.cc\.obj)", obj).group(1)
    new_obj = os.path.join(other, "deliberate_crash.cc.obj")
    obj = obj.replace(old_obj, new_obj).replace(
        os.path.join(ROOT, relative), source)
    link = commands[-1].replace(old_obj, new_obj)
    dll = os.path.join(other, "flutter_windows.dll")
    link = re.sub(r" -o \S+flutter_windows\.dll ", f" -o {dll} ", link)
    link = re.sub(r"--out-implib,\S+", f"--out-implib,{dll}.a", link)
    link = re.sub(r"--pdb=\S*", f"--pdb={other}/flutter_windows.pdb", link)
    later = str(json.load(open(os.path.join(
        ARGS.build, "package-info.json")))["source_date_epoch"] +
        (0 if same_date else 86400))
    link = re.sub(r"SOURCE_DATE_EPOCH=\d+", f"SOURCE_DATE_EPOCH={later}",
                  link)
    # The link launcher's own date option (cmake/reproducible_link.py).
    link = re.sub(r"--date \d+", f"--date {later}", link)
    env = dict(os.environ, SOURCE_DATE_EPOCH=later)
    for command in (obj, link):
        subprocess.run(["sh", "-c", command], cwd=ARGS.build, env=env,
                       check=True, capture_output=True)

    # The other build's store: its engine library stripped as the packaging
    # does, the other binaries and files as in the real archive.
    real = os.path.join(other, "real")
    subprocess.run(["unzip", "-q", os.path.join(
        DIST, f"{PACKAGE}-symbols.zip"), "-d", real], check=True)
    stage, debug, pdbs = (os.path.join(other, name)
                          for name in ("stage", "debug", "pdbs"))
    for folder in (stage, debug, pdbs):
        os.makedirs(folder)
    with open(os.path.join(real, "symbols.json")) as f:
        index = json.load(f)["files"]
    for entry in index:
        name = entry["name"]
        shutil.copy(os.path.join(INSTALL, name), stage)
        shutil.copy(os.path.join(real, f"{name}.debug"), debug)
        shutil.copy(os.path.join(real, entry["pdb"], entry["debug_id"],
                                 entry["pdb"]), pdbs)
    objcopy = "x86_64-w64-mingw32-objcopy"
    shutil.copy(dll, stage)
    subprocess.run([objcopy, "--only-keep-debug", dll,
                    os.path.join(debug, "flutter_windows.dll.debug")],
                   check=True, env=env)
    subprocess.run([objcopy, "--strip-all", os.path.join(
        stage, "flutter_windows.dll")], check=True, env=env)
    subprocess.run([objcopy, "--add-gnu-debuglink=flutter_windows.dll.debug",
                    os.path.join(stage, "flutter_windows.dll")], check=True,
                   env=env, cwd=debug)
    shutil.copy(os.path.join(other, "flutter_windows.pdb"), pdbs)
    sys.path.insert(0, os.path.join(ROOT, "packaging"))
    import symbol_store
    store = os.path.join(other, "store")
    symbol_store.make_store(stage, [e["name"] for e in index], debug, [pdbs],
                            store)
    archive = os.path.join(other, f"{label}-symbols.zip")
    symbol_store.write_store_zip(store, archive)
    return {"symbols": archive,
            "dll": os.path.join(stage, "flutter_windows.dll"),
            "debug": os.path.join(debug, "flutter_windows.dll.debug")}


def replaced(archive, member, path, out):
    """A copy of the ZIP |archive| at |out| with |member| holding the bytes
    of |path|."""
    with zipfile.ZipFile(archive) as source, zipfile.ZipFile(
            out, "w", zipfile.ZIP_DEFLATED) as target:
        for info in source.infolist():
            if info.filename == member:
                with open(path, "rb") as f:
                    target.writestr(info, f.read())
            else:
                target.writestr(info, source.read(info))
    return out


def symbolize(dump, symbols, package=None):
    return subprocess.run(
        [os.path.join(ROOT, "scripts", "symbolize.sh"), dump, "--package",
         package or os.path.join(DIST, f"{PACKAGE}.zip"), "--symbols",
         symbols], capture_output=True, text=True, timeout=600)


def wine_env(prefix, **extra):
    env = dict(os.environ)
    for name in ("ORVELLA_ENGINE_SCRIPT", "ORVELLA_ENGINE_TRANSCRIPT",
                 "ORVELLA_ENGINE_PROBE", "ORVELLA_CRASH_DUMPS"):
        env.pop(name, None)
    # winedbg disabled: a crash the host does not handle ends the process
    # instead of opening Wine's crash dialog.
    env.update({
        "WINEPREFIX": prefix,
        "WINEDEBUG": "-all",
        "WINEARCH": "win64",
        "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d;"
                            "winedbg.exe=d",
    })
    env.update(extra)
    return env


def crashes_folder(prefix, app_id):
    return os.path.join(prefix, "drive_c", "users",
                        pwd.getpwuid(os.getuid()).pw_name, "AppData", "Local",
                        app_id, "crashes")


def require_private_prefix(prefix):
    """Stops the test unless |prefix| is a private prefix of the test
    command's (scripts/wine-prefix.sh make marks it)."""
    marker = os.path.join(prefix, "drive_c", ".orvella-private-prefix")
    if not os.path.isfile(marker):
        raise RuntimeError(f"{prefix} is not a private Wine prefix: run the "
                           "test through ctest, which makes it")


def watchers_running(prefix):
    """The unix process ids of the crash watchers running in |prefix|: the
    processes whose program, not merely an argument (the crash probe's
    --watcher names the watcher too), is orvella_crash_watcher.exe."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                command = f.read().split(b"\0")[0].lower()
            with open(f"/proc/{pid}/environ", "rb") as f:
                environment = f.read().split(b"\0")
        except OSError:
            continue
        # Wine writes a Windows program's whole command line as the first
        # field: its program is what runs up to the first ".exe".
        program = command[:command.find(b".exe") + len(b".exe")]
        name = program.replace(b"\\", b"/").rsplit(b"/", 1)[-1]
        if (name == b"orvella_crash_watcher.exe" and
                b"WINEPREFIX=" + prefix.encode() in environment):
            found.append(int(pid))
    return found


def without_module(archive, name, out):
    """A copy of the symbols archive |archive| at |out| without anything of
    the binary |name|: its index entry, its binary, debug file, PDB and
    .build-id links, as for a module from outside."""
    stem = name.rsplit(".", 1)[0]
    with zipfile.ZipFile(archive) as source, zipfile.ZipFile(
            out, "w", zipfile.ZIP_DEFLATED) as target:
        for info in source.infolist():
            data = source.read(info)
            if info.filename.startswith((f"{name}/", f"{name}.debug",
                                         f"{stem}.pdb/")):
                continue
            if info.filename.startswith(".build-id/") and data.endswith(
                    f"{name}.debug".encode()):
                continue
            if info.filename == "symbols.json":
                index = json.loads(data)
                index["files"] = [entry for entry in index["files"]
                                  if entry["name"] != name]
                data = json.dumps(index, indent=1).encode()
            target.writestr(info, data)
    return out


class Dump:
    """The parts of a minidump this test reads: the exception stream and
    the module list."""

    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        signature, _, streams, directory = struct.unpack_from(
            "<4sIII", self.data, 0)
        if signature != b"MDMP":
            raise ValueError(f"{path} is not a minidump")
        self.streams = {}
        for index in range(streams):
            kind, size, rva = struct.unpack_from("<III", self.data,
                                                 directory + 12 * index)
            self.streams[kind] = (rva, size)

    def exception(self):
        """(thread id, code, address) of the exception stream (6)."""
        rva, _ = self.streams[6]
        thread_id, _, code, _, _, address = struct.unpack_from(
            "<IIIIQQ", self.data, rva)
        return thread_id, code, address

    def modules(self):
        """{lower-case file name: (base, size)} of the module list (4)."""
        rva, _ = self.streams[4]
        count = struct.unpack_from("<I", self.data, rva)[0]
        modules = {}
        for index in range(count):
            at = rva + 4 + 108 * index
            base, size, _, _, name_rva = struct.unpack_from(
                "<QIIII", self.data, at)
            length = struct.unpack_from("<I", self.data, name_rva)[0]
            name = self.data[name_rva + 4:name_rva + 4 + length].decode(
                "utf-16-le")
            modules[name.replace("/", "\\").rsplit("\\", 1)[-1].lower()] = (
                base, size)
        return modules


class Run:
    """One run of the shipped host with a script, through the launcher that
    prints the whole exit code."""

    def __init__(self, script, **env):
        os.makedirs(ARGS.work, exist_ok=True)
        script_path = os.path.join(ARGS.work, "script.txt")
        with open(script_path, "w") as f:
            f.write(script)
        environment = wine_env(ARGS.prefix, ORVELLA_ENGINE_SCRIPT=script_path,
                               **env)
        environment["ORVELLA_ENGINE_TRANSCRIPT"] = os.path.join(
            ARGS.work, "transcript.txt")
        started = time.monotonic()
        done = subprocess.run(
            ["wine", ARGS.launcher, "--print-exit-code",
             os.path.join(INSTALL, "orvella.exe")],
            env=environment, cwd=ARGS.work, capture_output=True, timeout=180)
        self.seconds = time.monotonic() - started
        self.stdout = done.stdout.decode("utf-8", "replace").replace("\r", "")
        self.stderr = done.stderr.decode("utf-8", "replace").replace("\r", "")
        codes = re.findall(r"^exit code 0x([0-9A-F]{8})$", self.stdout, re.M)
        self.exit_code = int(codes[-1], 16) if codes else None

    def describe(self):
        return (f"exit code {self.exit_code}\nstdout:\n{self.stdout}\n"
                f"stderr:\n{self.stderr}")


INSTALL = None
DIST = None
PACKAGE = "orvella-1.0.6+7-windows-x64"


def package():
    """Packages the build into WORK/dist and unzips the ZIP to WORK/install;
    the path of the install folder."""
    global INSTALL, DIST
    DIST = os.path.join(ARGS.work, "dist")
    shutil.rmtree(DIST, ignore_errors=True)
    done = subprocess.run([os.path.join(ROOT, "scripts", "package.sh"),
                           "--from-build", ARGS.build, "--dist", DIST],
                          capture_output=True, text=True, timeout=900)
    if done.returncode != 0:
        raise RuntimeError("package.sh failed:\n" + done.stdout + done.stderr)
    install = os.path.join(ARGS.work, "install")
    shutil.rmtree(install, ignore_errors=True)
    (archive,) = [name for name in os.listdir(DIST)
                  if name.endswith("-windows-x64.zip")]
    with zipfile.ZipFile(os.path.join(DIST, archive)) as z:
        z.extractall(install)
    INSTALL = os.path.join(install, "orvella")


class CrashTest(unittest.TestCase):
    dump = None

    @classmethod
    def setUpClass(cls):
        require_private_prefix(ARGS.prefix)
        with open(os.path.join(ARGS.build, "package-info.json")) as f:
            cls.app_id = json.load(f)["app_id"]
        cls.folder = crashes_folder(ARGS.prefix, cls.app_id)

    def earlier_dumps(self, count):
        """|count| dumps of earlier crashes, written in turn while the clock
        was a year ahead (their names and dates say so); their names, the
        last written first."""
        shutil.rmtree(self.folder, ignore_errors=True)
        os.makedirs(self.folder)
        names = []
        ahead = time.time() + 366 * 86400
        for sequence in range(1, count + 1):
            moment = time.gmtime(ahead + sequence * 60)
            name = (f"{self.app_id}-{sequence:06d}-"
                    f"{time.strftime('%Y%m%d-%H%M%S', moment)}-000-42.dmp")
            path = os.path.join(self.folder, name)
            with open(path, "wb") as f:
                f.write(b"MDMP earlier")
            os.utime(path, (ahead + sequence * 60, ahead + sequence * 60))
            names.insert(0, name)
        return names

    def wait_for_the_watcher(self):
        """Waits for the watcher of a host that gave up on it to end (it
        ends once its dump fails or is removed); a liveness bound, not a
        timing check."""
        for _ in range(1200):
            if not watchers_running(ARGS.prefix):
                return
            time.sleep(0.1)
        self.fail("the crash watcher is still running")

    def test_1_crash_writes_a_dump_and_keeps_ten(self):
        earlier = self.earlier_dumps(11)
        # A file of the user's own, and another app's dump: never removed.
        others = ["orvella.exe_230101_101010.dmp",
                  "another-app-000001-20260101-000000-000-1.dmp"]
        for name in others:
            with open(os.path.join(self.folder, name), "wb") as f:
                f.write(b"MDMP not ours")
        run = Run(CRASH_SCRIPT, ORVELLA_CRASH_DUMP_TIMEOUT=WINE_DUMP_TIMEOUT)
        self.assertEqual(run.exit_code, ACCESS_VIOLATION, run.describe())

        new = sorted(set(os.listdir(self.folder)) - set(earlier) - set(others))
        self.assertEqual(len(new), 1, os.listdir(self.folder))
        self.assertRegex(new[0], "^" + re.escape(self.app_id) +
                         r"-000012-\d{8}-\d{6}-\d{3}-\d+\.dmp$")
        # Ten kept: the new one and the nine last written before it.
        self.assertEqual(sorted(os.listdir(self.folder)),
                         sorted(new + earlier[:9] + others))

        lines = [line for line in run.stderr.splitlines()
                 if line.startswith("Crashed")]
        self.assertEqual(len(lines), 1, run.describe())
        self.assertRegex(
            lines[0],
            r"^Crashed with exception 0xC0000005; crash dump written to "
            r"C:\\users\\[^\\]+\\AppData\\Local\\" +
            re.escape(self.app_id) + r"\\crashes\\" +
            re.escape(new[0]) + "$")

        dump = Dump(os.path.join(self.folder, new[0]))
        _, code, address = dump.exception()
        self.assertEqual(code, ACCESS_VIOLATION)
        modules = dump.modules()
        self.assertIn("orvella.exe", modules)
        base, size = modules[PLUGIN]
        self.assertTrue(base <= address < base + size,
                        "the crash is not inside the plugin module")
        CrashTest.dump = os.path.join(ARGS.work, "crash.dmp")
        shutil.copyfile(os.path.join(self.folder, new[0]), CrashTest.dump)

    def test_2_the_dump_reads_back_through_the_outside_module(self):
        if CrashTest.dump is None:
            self.skipTest("no dump: the crash test failed")
        outside = without_module(
            os.path.join(DIST, f"{PACKAGE}-symbols.zip"), PLUGIN,
            os.path.join(ARGS.work, "outside-plugin-symbols.zip"))
        done = symbolize(CrashTest.dump, outside)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        lines = done.stdout.splitlines()
        self.assertRegex(lines[0], r"^app orvella\.exe 1\.0\.6\+7, built "
                         r"\d{4}-\d\d-\d\d \d\d:\d\d UTC$")
        self.assertEqual(lines[1], "exception 0xC0000005")
        frames = [re.match(r"^#(\d+) +(\S+) +(.*?)  (\S+)$", line).groups()
                  for line in lines[2:]]
        self.assertEqual(frames[0][1], PLUGIN, done.stdout)
        remaining = iter(frames)
        for module, function, source, text in FRAMES:
            for _, frame_module, frame_function, place in remaining:
                if (frame_module, frame_function[:len(function)]) == (
                        module, function):
                    break
            else:
                self.fail(f"no frame {module} {function} in order: "
                          f"{done.stdout}")
            if source is None:
                self.assertEqual(place, "?")
                continue
            path, line = place.rsplit(":", 1)
            self.assertTrue(path.endswith("/" + source), place)
            self.assertEqual(int(line), source_line(source, text),
                             f"{function}: {done.stdout}")

    def test_3_files_of_another_build_are_refused(self):
        if CrashTest.dump is None:
            self.skipTest("no dump: the crash test failed")
        other = other_build()
        same_date = other_build(same_date=True)
        work = os.path.join(ARGS.work, "other")
        symbols = os.path.join(DIST, f"{PACKAGE}-symbols.zip")
        package = os.path.join(DIST, f"{PACKAGE}.zip")
        date = r"\d{4}-\d\d-\d\d \d\d:\d\d UTC"
        # (symbols archive, package, what the refusal says)
        cases = [
            (other["symbols"], package,
             r"^symbolize: flutter_windows\.dll in the dump \(code id "
             rf"[0-9A-F]+, built {date}\) is not the build in "
             rf"other-symbols\.zip \(code id [0-9A-F]+, built {date}\): "
             r"symbols of another build\n$"),
            # The same source date and size: only the build ids that the
            # crash handler adds to the dump tell the builds apart.
            (same_date["symbols"], package,
             r"^symbolize: flutter_windows\.dll in the dump \(debug id "
             r"[0-9A-F]+\) is not the build in other-same-date-symbols\.zip "
             rf"\(debug id [0-9A-F]+, of the same source date, {date}\): "
             r"symbols of another build\n$"),
            (replaced(symbols, "flutter_windows.dll.debug", other["debug"],
                      os.path.join(work, "other-debug-symbols.zip")), package,
             r"^symbolize: flutter_windows\.dll\.debug in "
             r"other-debug-symbols\.zip \(debug id [0-9A-F]+\) is not of "
             r"flutter_windows\.dll \(debug id [0-9A-F]+\): a debug file of "
             r"another build\n$"),
            (symbols, replaced(package, "orvella/flutter_windows.dll",
                               other["dll"],
                               os.path.join(work, "other-package.zip")),
             r"^symbolize: flutter_windows\.dll in other-package\.zip is not "
             r"the build of the symbols archive: a package of another "
             r"build\n$"),
        ]
        for archive, package_zip, refusal in cases:
            done = symbolize(CrashTest.dump, archive, package_zip)
            self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
            self.assertEqual(done.stdout, "")
            self.assertRegex(done.stderr, refusal)

    def test_4_a_dump_not_done_in_time_is_given_up(self):
        earlier = self.earlier_dumps(2)
        run = Run(CRASH_SCRIPT, ORVELLA_CRASH_DUMP_TIMEOUT="1")
        self.assertEqual(run.exit_code, ACCESS_VIOLATION, run.describe())
        self.assertIn("Crashed with exception 0xC0000005; no crash dump "
                      "written: not done within 1 s\n", run.stderr)
        self.wait_for_the_watcher()
        self.assertEqual(sorted(os.listdir(self.folder)), sorted(earlier))

    def test_5_no_dump_when_switched_off(self):
        earlier = self.earlier_dumps(3)
        run = Run(CRASH_SCRIPT, ORVELLA_CRASH_DUMPS="0")
        self.assertNotEqual(run.exit_code, 0, run.describe())
        self.assertEqual(sorted(os.listdir(self.folder)), sorted(earlier))
        self.assertNotIn("crash dump", run.stderr)


class SymbolStoreTest(unittest.TestCase):
    """The symbols archive of the packaged build, against the package."""

    def test_ids_of_every_shipped_binary(self):
        with open(os.path.join(ARGS.build, "package-info.json")) as f:
            own = json.load(f)["own_binaries"]
        store = os.path.join(ARGS.work, "store")
        shutil.rmtree(store, ignore_errors=True)
        subprocess.run(["unzip", "-q", os.path.join(
            DIST, f"{PACKAGE}-symbols.zip"), "-d", store], check=True)
        with open(os.path.join(store, "symbols.json")) as f:
            index = json.load(f)["files"]
        # Our own binaries, sorted by name; nothing from outside.
        self.assertEqual([entry["name"] for entry in index],
                         sorted(os.path.basename(b) for b in own))
        for entry in index:
            name = entry["name"]
            shipped = os.path.join(INSTALL, name)
            with open(shipped, "rb") as f:
                self.assertEqual(entry["sha256"],
                                 hashlib.sha256(f.read()).hexdigest(), name)
            stamp, size, guid, age, pdb = self.codeview(shipped)
            self.assertEqual(entry["code_id"], f"{stamp:08X}{size:X}")
            self.assertEqual(entry["debug_id"], f"{guid}{age:X}")
            self.assertEqual(entry["pdb"], pdb)
            stored = os.path.join(store, name, entry["code_id"], name)
            with open(stored, "rb") as a, open(shipped, "rb") as b:
                self.assertEqual(a.read(), b.read(), stored)
            # The debug file, by name and by each .build-id link.
            debug = os.path.join(store, f"{name}.debug")
            self.assertEqual(self.codeview(debug)[2:4], (guid, age), debug)
            for key in (f"{guid}{age:08X}".lower(), guid.lower()):
                link = os.path.join(store, ".build-id", key[:2],
                                    key[2:] + ".debug")
                self.assertEqual(os.path.realpath(link),
                                 os.path.realpath(debug), link)
            # The PDB, read by LLVM's tool.
            summary = subprocess.run(
                ["llvm-pdbutil-14", "dump", "--summary", os.path.join(
                    store, pdb, entry["debug_id"], pdb)],
                capture_output=True, text=True, check=True).stdout
            pdb_guid = re.search(r"GUID: \{([0-9A-F-]+)\}", summary).group(1)
            pdb_age = int(re.search(r"Age: (\d+)", summary).group(1))
            self.assertEqual((pdb_guid.replace("-", ""), pdb_age),
                             (guid, age), pdb)

    @staticmethod
    def codeview(path):
        """TimeDateStamp, SizeOfImage, CodeView GUID (as Windows prints it,
        without dashes), age and PDB name of a PE file, read by pefile."""
        pe = pefile.PE(path)
        record = [entry.entry for entry in pe.DIRECTORY_ENTRY_DEBUG
                  if entry.struct.Type == 2][0]
        guid = (f"{record.Signature_Data1:08X}{record.Signature_Data2:04X}"
                f"{record.Signature_Data3:04X}{record.Signature_Data4:02X}"
                f"{record.Signature_Data5:02X}"
                + record.Signature_Data6.hex().upper())
        return (pe.FILE_HEADER.TimeDateStamp, pe.OPTIONAL_HEADER.SizeOfImage,
                guid, record.Age,
                record.PdbFileName.rstrip(b"\0").decode())


def parse_arguments(names):
    """The test's options |names| (each a folder or file, made absolute),
    and the rest of the command line, for unittest."""
    parser = argparse.ArgumentParser()
    for name in names:
        parser.add_argument("--" + name, required=True)
    arguments, rest = parser.parse_known_args()
    for name in names:
        setattr(arguments, name, os.path.abspath(getattr(arguments, name)))
    os.makedirs(arguments.work, exist_ok=True)
    return arguments, rest


def run_tests(prefix, rest):
    """Runs the module's tests, then stops |prefix|'s Wine server; exits
    with their outcome."""
    try:
        result = unittest.main(argv=[sys.argv[0], "-v", *rest], exit=False)
    finally:
        subprocess.run(["wineserver", "-k"], env=wine_env(prefix),
                       capture_output=True)
    sys.exit(0 if result.result.wasSuccessful() else 1)


def main():
    global ARGS
    ARGS, rest = parse_arguments(("build", "work", "launcher", "prefix"))
    package()
    run_tests(ARGS.prefix, rest)


if __name__ == "__main__":
    main()
