#!/usr/bin/env python3
"""Every kind of crash a user can have leaves a dump that reads back to its
thread's start, or, where none can be had, still ends the program within
the dump time limit with the crash's exit code and line, under Wine,
through a small program linked like the host (shell/tests/crash_probe.cc:
the crash handler's library, the crash watcher beside it), packaged as the
host is (stripped, with a symbols archive and a ZIP) and read with
scripts/symbolize.sh.

- A null write on the main thread, on another thread, with the process
  heap's lock held, stack overflows (in frames of a page, in small frames,
  on another thread), std::terminate and abort(), each with the crash
  watcher running; a crash of the handler's own work after the first
  crash's line (it used to hang the program); a null write, one with the
  heap's lock and one with the loader's lock held before the watcher runs
  (the crashed thread starts it); and two crashes that can have no dump:
  with the heap's lock held and no watcher to start, and with the heap's
  lock held while another thread holds the loader's and waits for the
  heap's. The kinds run at once, each under an app id of its own, in one
  private prefix: each app's dump goes into its own folder, named after its
  id, and no other. The hang these guard against is caught by ctest's
  time limit, not by a timed check here.
- The watcher ends with the program: before it when the program exits, and
  once it is killed.
- symbolize.sh reads a dump from a path with blanks and non-ASCII letters,
  with such a TMPDIR too, and takes relative names from the current folder;
  a dump cut short at any of several points is "not a complete dump" with
  exit status 1 and no traceback.

Usage: crash_kinds_test.py --bin BIN_DIR --launcher LAUNCH_WITH_ARGS_EXE
                           --work WORK_DIR --prefix PRIVATE_PREFIX
"""
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import time
import unittest
import zipfile

from crash_test import (Dump, ROOT, WINE_DUMP_TIMEOUT, crashes_folder,
                        parse_arguments, require_private_prefix, run_tests,
                        watchers_running, wine_env)

sys.path.insert(0, os.path.join(ROOT, "packaging"))
import symbol_store  # noqa: E402

ARGS = None
PROBE = "orvella_crash_probe.exe"
WATCHER = "orvella_crash_watcher.exe"
OBJCOPY = "x86_64-w64-mingw32-objcopy"
ACCESS_VIOLATION = 0xC0000005
STACK_OVERFLOW = 0xC00000FD
FATAL_APP_EXIT = 0x40000015

# The dump time limit of the kinds that can have no dump, which wait for it
# whole.
NO_DUMP_LIMIT = "2"

# (kind, arguments, exit code, what the line says after the code, the
# exception in the dump (None: no dump, and the line says it was given up),
# the frames the stack must show in this order, by function name; the last
# is where the thread started).
KINDS = [
    ("null-write", [], ACCESS_VIOLATION, "", ACCESS_VIOLATION,
     ["NullWrite", "EndAs", "wWinMain"]),
    ("thread", [], ACCESS_VIOLATION, "", ACCESS_VIOLATION,
     ["NullWrite", "CrashingThread", "BaseThreadInitThunk"]),
    ("heap-locked", [], ACCESS_VIOLATION, "", ACCESS_VIOLATION,
     ["NullWrite", "CrashWithHeapLocked", "EndAs", "wWinMain"]),
    # The overflow faults in the compiler's stack probe, a function of the
    # C run-time's with no unwind data that lldb reads in a stripped binary
    # (its symbol shows only in the unstripped one): the stack stops there.
    ("overflow", [], STACK_OVERFLOW, "", STACK_OVERFLOW,
     ["orvella_crash_probe.exe+0x"]),
    # Small frames: the handler runs in the room it keeps at the end of each
    # thread's stack (Wine ended these with exit code 0 and no dump).
    ("small-overflow", [], STACK_OVERFLOW, "", STACK_OVERFLOW,
     ["RecurseSmall"]),
    ("thread-overflow", [], STACK_OVERFLOW, "", STACK_OVERFLOW,
     ["RecurseSmall"]),
    ("terminate", [], 3, " (std::terminate)", FATAL_APP_EXIT,
     ["CrashHandler::ServeHere", "ThrowUncaught", "EndAs", "wWinMain"]),
    ("abort", [], 3, " (abort)", FATAL_APP_EXIT,
     ["CrashHandler::ServeHere", "abort", "EndAs", "wWinMain"]),
    # A second crash, inside the handler's own work, once the line is out.
    ("handler-crash", [], ACCESS_VIOLATION, "", ACCESS_VIOLATION,
     ["NullWrite", "EndAs", "wWinMain"]),
    # Before the watcher runs: the crashed thread starts it, whatever lock
    # of its own it holds.
    ("null-write", ["--no-watcher"], ACCESS_VIOLATION, "", ACCESS_VIOLATION,
     ["NullWrite", "EndAs", "wWinMain"]),
    ("heap-locked", ["--no-watcher"], ACCESS_VIOLATION, "", ACCESS_VIOLATION,
     ["NullWrite", "CrashWithHeapLocked", "EndAs", "wWinMain"]),
    ("loader-locked", ["--no-watcher"], ACCESS_VIOLATION, "",
     ACCESS_VIOLATION, ["NullWrite", "CrashWithLoaderLocked", "EndAs",
                        "wWinMain"]),
    # No dump to be had: the watcher is missing and the in-process writer's
    # thread cannot start with the heap's lock held; another thread holds
    # the loader's lock for good, which starting a process may need.
    ("heap-locked", ["--no-watcher", "--watcher", "missing.exe"],
     ACCESS_VIOLATION, "", None, []),
    ("locks-crossed", ["--no-watcher"], ACCESS_VIOLATION, "", None, []),
]


def app_id(kind, arguments):
    return "probe-" + kind + "".join(a.strip("-")[:2] for a in arguments)


def package_probe():
    """The probe and the watcher stripped as the packaging strips, in
    WORK/app (where they run), with a symbols archive and a ZIP of them:
    {"app", "symbols", "package"}."""
    work = os.path.join(ARGS.work, "packaged")
    shutil.rmtree(work, ignore_errors=True)
    app, debug, store = (os.path.join(work, name)
                         for name in ("app", "debug", "store"))
    os.makedirs(app)
    os.makedirs(debug)
    for name in (PROBE, WATCHER):
        built = os.path.join(ARGS.bin, name)
        shipped = os.path.join(app, name)
        subprocess.run([OBJCOPY, "--only-keep-debug", built,
                        os.path.join(debug, name + ".debug")], check=True)
        subprocess.run([OBJCOPY, "--strip-all", built, shipped], check=True)
        subprocess.run([OBJCOPY, f"--add-gnu-debuglink={name}.debug",
                        shipped], check=True, cwd=debug)
    symbol_store.make_store(app, [PROBE, WATCHER], debug, [ARGS.bin], store)
    symbols = os.path.join(work, "probe-symbols.zip")
    symbol_store.write_store_zip(store, symbols)
    package = os.path.join(work, "probe.zip")
    with zipfile.ZipFile(package, "w") as z:
        for name in (PROBE, WATCHER):
            z.write(os.path.join(app, name), f"probe/{name}")
    return {"app": app, "symbols": symbols, "package": package}


def run_probe(packaged, kind, arguments, limit=WINE_DUMP_TIMEOUT):
    """Runs the probe to its end, with a dump time limit of |limit|
    seconds; (exit code, standard error)."""
    env = wine_env(ARGS.prefix, ORVELLA_CRASH_DUMP_TIMEOUT=limit)
    done = subprocess.run(
        ["wine", ARGS.launcher, "--print-exit-code",
         os.path.join(packaged["app"], PROBE), app_id(kind, arguments), kind,
         *arguments], env=env, capture_output=True, timeout=600)
    stdout = done.stdout.decode("utf-8", "replace").replace("\r", "")
    codes = re.findall(r"^exit code 0x([0-9A-F]{8})$", stdout, re.M)
    return (int(codes[-1], 16) if codes else None,
            done.stderr.decode("utf-8", "replace").replace("\r", ""))


def symbolize(packaged, dump, **env):
    return subprocess.run(
        [os.path.join(ROOT, "scripts", "symbolize.sh"), dump, "--package",
         packaged["package"], "--symbols", packaged["symbols"]],
        capture_output=True, text=True, timeout=600,
        env=dict(os.environ, **env))


def frame_functions(output):
    """The function of each frame line of symbolize.sh's output."""
    return [match.group(1) for match in re.finditer(
        r"^#\d+ +\S+ +(.*?)  \S+$", output, re.M)]


class CrashKindsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        require_private_prefix(ARGS.prefix)
        cls.packaged = package_probe()
        local = os.path.dirname(os.path.dirname(crashes_folder(ARGS.prefix,
                                                               "x")))
        for kind, arguments, *_ in KINDS:
            shutil.rmtree(os.path.join(local, app_id(kind, arguments)),
                          ignore_errors=True)
        with concurrent.futures.ThreadPoolExecutor(len(KINDS)) as pool:
            cls.runs = list(pool.map(
                lambda case: run_probe(
                    cls.packaged, case[0], case[1],
                    WINE_DUMP_TIMEOUT if case[4] else NO_DUMP_LIMIT),
                KINDS))
        cls.dumps = {}

    def test_each_kind_leaves_a_dump_that_reads_to_its_threads_start(self):
        for (kind, arguments, exit_code, says, exception, expected), (
                code, stderr) in zip(KINDS, self.runs):
            app = app_id(kind, arguments)
            with self.subTest(app=app):
                folder = crashes_folder(ARGS.prefix, app)
                self.assertEqual(code, exit_code, stderr)
                if exception is None:
                    self.assertEqual(
                        stderr, f"Crashed with exception 0x{exit_code:08X}"
                        f"{says}; no crash dump written: not done within "
                        f"{NO_DUMP_LIMIT} s\n")
                    self.assertFalse(os.path.isdir(folder) and
                                     os.listdir(folder), folder)
                    continue
                self.assertEqual(stderr.count("\n"), 1, stderr)
                dumps = os.listdir(folder)
                self.assertEqual(len(dumps), 1, dumps)
                self.assertRegex(dumps[0], rf"^{app}-000001-\d{{8}}-\d{{6}}-"
                                 rf"\d{{3}}-\d+\.dmp$")
                self.assertIn(
                    f"Crashed with exception 0x{exception:08X}{says}; crash "
                    f"dump written to C:\\users\\", stderr)
                self.assertIn(f"\\AppData\\Local\\{app}\\crashes\\{dumps[0]}"
                              "\n", stderr)
                path = os.path.join(folder, dumps[0])
                self.assertEqual(Dump(path).exception()[1], exception)
                done = symbolize(self.packaged, path)
                self.assertEqual(done.returncode, 0, done.stderr)
                functions = frame_functions(done.stdout)
                found = iter(functions)
                for name in expected:
                    self.assertTrue(any(f.endswith(name) or f.startswith(name)
                                        for f in found),
                                    f"{name} not in order in {functions}")
                CrashKindsTest.dumps[app] = path

    def test_each_app_has_a_folder_of_its_own(self):
        local = os.path.dirname(os.path.dirname(crashes_folder(ARGS.prefix,
                                                               "x")))
        apps = sorted(app_id(kind, arguments)
                      for kind, arguments, _, _, exception, _ in KINDS
                      if exception is not None)
        self.assertEqual(sorted(n for n in os.listdir(local)
                                if n.startswith("probe-")), apps)

    def test_the_watcher_ends_with_the_program(self):
        code, stderr = run_probe(self.packaged, "exit", [])
        self.assertEqual(code, 0, stderr)
        self.assertEqual(stderr, "")
        self.assertEqual(watchers_running(ARGS.prefix), [])

        env = wine_env(ARGS.prefix)
        probe = subprocess.Popen(
            ["wine", os.path.join(self.packaged["app"], PROBE), "probe-wait",
             "wait"], env=env, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        try:
            # The watcher is started before the probe waits; a liveness
            # bound, not a timing check.
            for _ in range(600):
                if watchers_running(ARGS.prefix):
                    break
                time.sleep(0.1)
            self.assertNotEqual(watchers_running(ARGS.prefix), [])
        finally:
            probe.kill()
            probe.wait()
        for _ in range(600):
            if not watchers_running(ARGS.prefix):
                break
            time.sleep(0.1)
        self.assertEqual(watchers_running(ARGS.prefix), [])

    def test_odd_paths_and_truncated_dumps(self):
        app = app_id("null-write", [])
        source = CrashKindsTest.dumps.get(app)
        if source is None:
            self.skipTest("no dump: the kinds test failed")
        odd = os.path.join(ARGS.work, "a folder with blanks ü")
        shutil.rmtree(odd, ignore_errors=True)
        os.makedirs(os.path.join(odd, "temp"))
        dump = os.path.join(odd, "crash dump ü.dmp")
        shutil.copyfile(source, dump)
        done = symbolize(self.packaged, dump,
                         TMPDIR=os.path.join(odd, "temp"))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("NullWrite", done.stdout)

        # Relative names are the current folder's.
        shutil.copyfile(source, os.path.join(self.packaged["app"], "c.dmp"))
        done = subprocess.run(
            [os.path.join(ROOT, "scripts", "symbolize.sh"), "c.dmp",
             "--package", os.path.join("..", "probe.zip"), "--symbols",
             os.path.join("..", "probe-symbols.zip")],
            capture_output=True, text=True, timeout=600,
            cwd=self.packaged["app"])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("NullWrite", done.stdout)

        with open(source, "rb") as f:
            data = f.read()
        cut = os.path.join(odd, "cut short.dmp")
        for length in (3, 31, 200, len(data) // 3, len(data) - 1):
            with self.subTest(length=length):
                with open(cut, "wb") as f:
                    f.write(data[:length])
                done = symbolize(self.packaged, cut)
                self.assertEqual(done.returncode, 1, done.stdout)
                self.assertEqual(done.stdout, "")
                self.assertRegex(done.stderr, r"^symbolize: cut short\.dmp is "
                                 r"not (a complete dump \(.*\)|a minidump)\n$")


def main():
    global ARGS
    ARGS, rest = parse_arguments(("bin", "launcher", "work", "prefix"))
    run_tests(ARGS.prefix, rest)


if __name__ == "__main__":
    main()
