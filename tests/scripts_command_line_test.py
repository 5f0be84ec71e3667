#!/usr/bin/env python3
"""The scripts' command lines: --help prints the usage on standard output
and exits 0 without doing anything else, and a wrong command line is named
on standard error with exit status 2, before any work starts (no install,
build or Wine run: every case here ends within a second). Before, test.sh
--help started the full four-preset run and run.sh passed unknown
arguments to the host unannounced."""

import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# What wine-run.sh says of a program of the windows preset that is not
# built: the build, once the preset is configured; else both steps.
NOT_BUILT = (
    "wine-run.sh: build/windows/bin/no_such_test.exe: not built: " + (
        "build the windows preset first (cmake --build --preset windows)\n"
        if os.path.isfile(os.path.join(ROOT, "build", "windows",
                                       "CMakeCache.txt")) else
        "configure and build the windows preset first (cmake --preset "
        "windows && cmake --build --preset windows)\n"))

# (script, arguments, exit status, the start of standard output, the whole
# of standard error or None for none at all)
CASES = [
    ("verify-release.sh", ["--help"], 0,
     "Usage: scripts/verify-release.sh [--commit REV] [--work DIR] "
     "[--from-build DIR] RELEASE_DIR\n", None),
    ("verify-release.sh", ["--bogus"], 2, "",
     "verify-release.sh: unknown option '--bogus' "
     "(try 'scripts/verify-release.sh --help')\n"),
    ("verify-release.sh", [], 2, "",
     "verify-release.sh: no release folder given "
     "(try 'scripts/verify-release.sh --help')\n"),
    # Before, git's own "fatal: ..." after the clone.
    ("verify-release.sh", ["--commit", "v0.0.0-none", "scripts"], 2, "",
     f"verify-release.sh: --commit v0.0.0-none names no commit of {ROOT}: "
     "give a tag, branch or commit id of it (a release's tag may need 'git "
     "fetch --tags') (try 'scripts/verify-release.sh --help')\n"),
    ("test.sh", ["--help"], 0, "Usage: scripts/test.sh\n", None),
    ("test.sh", ["-h"], 0, "Usage: scripts/test.sh\n", None),
    ("test.sh", ["--bogus"], 2, "",
     "test.sh: unknown option '--bogus' (try 'scripts/test.sh --help')\n"),
    ("test.sh", ["native-debug"], 2, "",
     "test.sh: takes no arguments, not 'native-debug' "
     "(try 'scripts/test.sh --help')\n"),
    ("run.sh", ["--help"], 0,
     "Usage: scripts/run.sh [--build-dir DIR] [-- HOST-ARGUMENT...]\n", None),
    ("run.sh", ["--build-dir"], 2, "",
     "run.sh: --build-dir needs a folder (try 'scripts/run.sh --help')\n"),
    ("run.sh", ["--build-dir", "--", "x"], 2, "",
     "run.sh: --build-dir needs a folder (try 'scripts/run.sh --help')\n"),
    ("run.sh", ["--bogus"], 2, "",
     "run.sh: unknown option '--bogus' (arguments for the host go after --) "
     "(try 'scripts/run.sh --help')\n"),
    ("run.sh", ["extra"], 2, "",
     "run.sh: unexpected argument 'extra' (arguments for the host go after "
     "--) (try 'scripts/run.sh --help')\n"),
    ("benchmark-startup.sh", ["--help"], 0,
     "Usage: scripts/benchmark-startup.sh [--cpu N | --unpinned] [RUNS]\n",
     None),
    ("benchmark-startup.sh", ["--runs"], 2, "",
     "benchmark-startup.sh: unknown option '--runs' "
     "(try 'scripts/benchmark-startup.sh --help')\n"),
    ("benchmark-startup.sh", ["fifteen"], 2, "",
     "benchmark-startup.sh: RUNS must be a whole number of 2 or more, not "
     "'fifteen' (try 'scripts/benchmark-startup.sh --help')\n"),
    ("benchmark-startup.sh", ["1"], 2, "",
     "benchmark-startup.sh: RUNS must be a whole number of 2 or more, not "
     "'1' (try 'scripts/benchmark-startup.sh --help')\n"),
    ("benchmark-startup.sh", ["3", "4"], 2, "",
     "benchmark-startup.sh: RUNS given twice ('3', then '4') "
     "(try 'scripts/benchmark-startup.sh --help')\n"),
    ("benchmark-startup.sh", ["--cpu"], 2, "",
     "benchmark-startup.sh: --cpu needs a CPU number "
     "(try 'scripts/benchmark-startup.sh --help')\n"),
    ("benchmark-startup.sh", ["--cpu", "first"], 2, "",
     "benchmark-startup.sh: --cpu needs a CPU number, not 'first' "
     "(try 'scripts/benchmark-startup.sh --help')\n"),
    ("benchmark-soak.sh", ["--help"], 0,
     "Usage: scripts/benchmark-soak.sh [REQUESTS]\n", None),
    # Before, "unknown option --runs" with the usage line, unlike the others.
    ("benchmark-soak.sh", ["--runs"], 2, "",
     "benchmark-soak.sh: unknown option '--runs' "
     "(try 'scripts/benchmark-soak.sh --help')\n"),
    ("benchmark-soak.sh", ["3"], 2, "",
     "benchmark-soak.sh: REQUESTS must be a whole number of at least 4, not "
     "'3' (try 'scripts/benchmark-soak.sh --help')\n"),
    ("benchmark-soak.sh", ["40", "50"], 2, "",
     "benchmark-soak.sh: REQUESTS given twice ('40', then '50') "
     "(try 'scripts/benchmark-soak.sh --help')\n"),
    ("install-deps.sh", ["--help"], 0, "Usage: scripts/install-deps.sh\n",
     None),
    ("install-deps.sh", ["--yes"], 2, "",
     "install-deps.sh: unknown option '--yes' "
     "(try 'scripts/install-deps.sh --help')\n"),
    ("with-xvfb.sh", ["--help"], 0,
     "Usage: scripts/with-xvfb.sh COMMAND [ARGUMENT...]\n", None),
    ("with-xvfb.sh", [], 2, "",
     "with-xvfb.sh: no COMMAND given (try 'scripts/with-xvfb.sh --help')\n"),
    ("with-xvfb.sh", ["--screen"], 2, "",
     "with-xvfb.sh: unknown option '--screen' "
     "(try 'scripts/with-xvfb.sh --help')\n"),
    ("wine-run.sh", ["--help"], 0,
     "Usage: scripts/wine-run.sh PROGRAM.exe [ARGUMENT...]\n", None),
    ("wine-run.sh", [], 2, "",
     "wine-run.sh: no PROGRAM given (try 'scripts/wine-run.sh --help')\n"),
    ("wine-run.sh", ["--prefix"], 2, "",
     "wine-run.sh: unknown option '--prefix' "
     "(try 'scripts/wine-run.sh --help')\n"),
    # A program of a build folder that is not built: before, Wine's "failed
    # to open" and a status code (a test run before the build).
    ("wine-run.sh", ["build/windows/bin/no_such_test.exe"], 1, "",
     NOT_BUILT),
    ("wine-run.sh", ["/nonexistent/program.exe"], 2, "",
     "wine-run.sh: no program /nonexistent/program.exe "
     "(try 'scripts/wine-run.sh --help')\n"),
    ("wine-prefix.sh", ["--help"], 0, "Usage: scripts/wine-prefix.sh ready",
     None),
    ("wine-prefix.sh", [], 2, "",
     "wine-prefix.sh: no command given "
     "(try 'scripts/wine-prefix.sh --help')\n"),
    ("wine-prefix.sh", ["--force"], 2, "",
     "wine-prefix.sh: unknown option '--force' "
     "(try 'scripts/wine-prefix.sh --help')\n"),
    ("wine-prefix.sh", ["create", "x"], 2, "",
     "wine-prefix.sh: unknown command 'create' "
     "(try 'scripts/wine-prefix.sh --help')\n"),
    ("wine-prefix.sh", ["make"], 2, "",
     "wine-prefix.sh: make takes a folder "
     "(try 'scripts/wine-prefix.sh --help')\n"),
    ("wine-prefix.sh", ["ready", "a", "b"], 2, "",
     "wine-prefix.sh: ready takes one PREFIX, not 2 "
     "(try 'scripts/wine-prefix.sh --help')\n"),
    ("wine-prefix.sh", ["serve", "a", "b"], 2, "",
     "wine-prefix.sh: serve takes one PREFIX, not 2 "
     "(try 'scripts/wine-prefix.sh --help')\n"),
    ("wine-stress.sh", ["--help"], 0,
     "Usage: scripts/wine-stress.sh [--starts N] [--jobs N] [--load N] "
     "[--no-server] [--no-retry]\n", None),
    ("wine-stress.sh", ["--jobs"], 2, "",
     "wine-stress.sh: --jobs needs a value "
     "(try 'scripts/wine-stress.sh --help')\n"),
    ("wine-stress.sh", ["--starts", "many"], 2, "",
     "wine-stress.sh: --starts takes a whole number "
     "(try 'scripts/wine-stress.sh --help')\n"),
    ("wine-stress.sh", ["--fast"], 2, "",
     "wine-stress.sh: unknown option '--fast' "
     "(try 'scripts/wine-stress.sh --help')\n"),
    ("symbolize.sh", ["--help"], 0,
     "Usage: scripts/symbolize.sh DUMP [--package ZIP] [--symbols ZIP]\n",
     None),
    ("symbolize.sh", [], 2, "",
     "symbolize.sh: no DUMP given (try 'scripts/symbolize.sh --help')\n"),
    ("symbolize.sh", ["--lldb", "x.dmp"], 2, "",
     "symbolize.sh: unknown option '--lldb' "
     "(try 'scripts/symbolize.sh --help')\n"),
    ("symbolize.sh", ["x.dmp", "--symbols"], 2, "",
     "symbolize.sh: --symbols needs a ZIP "
     "(try 'scripts/symbolize.sh --help')\n"),
    ("symbolize.sh", ["a.dmp", "b.dmp"], 2, "",
     "symbolize.sh: takes one DUMP, not 'a.dmp' and 'b.dmp' "
     "(try 'scripts/symbolize.sh --help')\n"),
    ("benchmark-idle.sh", ["--help"], 0,
     "Usage: scripts/benchmark-idle.sh [--cpu N | --unpinned] [--seconds S] "
     "[ROUNDS]\n", None),
    ("benchmark-idle.sh", ["--seconds", "0"], 2, "",
     "benchmark-idle.sh: --seconds needs a whole number of 1 or more, not "
     "'0' (try 'scripts/benchmark-idle.sh --help')\n"),
    ("benchmark-idle.sh", ["--bogus"], 2, "",
     "benchmark-idle.sh: unknown option '--bogus' "
     "(try 'scripts/benchmark-idle.sh --help')\n"),
    ("codec_decode.py", ["--help"], 0,
     "Prints a channel message in the standard message format readably.\n",
     None),
    ("codec_decode.py", ["--bogus", "00"], 2, "",
     "codec_decode.py: unknown option '--bogus' "
     "(try 'scripts/codec_decode.py --help')\n"),
    ("codec_decode.py", [], 2, "",
     "codec_decode.py: takes one HEX message "
     "(try 'scripts/codec_decode.py --help')\n"),
    ("show_run.py", ["--help"], 0, "Prints a scripted run of the host", None),
    ("show_run.py", ["script.txt"], 2, "",
     "show_run.py: takes SCRIPT TRANSCRIPT "
     "(try 'scripts/show_run.py --help')\n"),
    ("update-key.sh", ["--help"], 0,
     "Usage: scripts/update-key.sh [--password-fd N] FOLDER\n", None),
    ("update-key.sh", ["--password-fd"], 2, "",
     "update-key.sh: --password-fd needs a descriptor number "
     "(try 'scripts/update-key.sh --help')\n"),
    ("update-key.sh", [], 2, "",
     "update-key.sh: no FOLDER given (try 'scripts/update-key.sh --help')\n"),
    ("update-key.sh", ["--force", "keys"], 2, "",
     "update-key.sh: unknown option '--force' "
     "(try 'scripts/update-key.sh --help')\n"),
    ("update-key.sh", ["a", "b"], 2, "",
     "update-key.sh: takes one FOLDER, not 'a' and 'b' "
     "(try 'scripts/update-key.sh --help')\n"),
    ("xwd_to_png.py", ["--help"], 0, "Converts an X window dump", None),
    ("xwd_to_png.py", ["--size", "a.xwd"], 2, "",
     "xwd_to_png.py: takes INPUT.xwd OUTPUT.png "
     "(try 'scripts/xwd_to_png.py --help')\n"),
]

# The scripts that run Wine, given a WINEPREFIX other than the prefix they
# use (before, replaced without a word: only ORVELLA_WINEPREFIX counted),
# refuse before any work; the one they use is accepted.
OTHER_PREFIX = "/tmp/a prefix of mine"
REFUSAL = ("%s: WINEPREFIX is set (" + OTHER_PREFIX + "), but the project's "
           "scripts take their Wine prefix from ORVELLA_WINEPREFIX (default "
           ".deps/wineprefix): run with ORVELLA_WINEPREFIX=" + OTHER_PREFIX +
           " to use that prefix, or unset WINEPREFIX (try 'scripts/%s "
           "--help')\n")
WINEPREFIX_CASES = [
    (script, args, {"WINEPREFIX": OTHER_PREFIX}, 2, "",
     REFUSAL % (script, script))
    for script, args in [("run.sh", []), ("wine-run.sh", ["x.exe"]),
                         ("test.sh", []), ("benchmark-startup.sh", []),
                         ("benchmark-soak.sh", [])]
] + [
    ("wine-run.sh", ["build/windows/bin/no_such_test.exe"],
     {"WINEPREFIX": os.path.join(ROOT, ".deps", "wineprefix") + "/"}, 1, "",
     NOT_BUILT),
]


def main():
    failures = 0
    plain = os.environ.copy()
    for name in ("WINEPREFIX", "ORVELLA_WINEPREFIX"):
        plain.pop(name, None)
    cases = [(s, a, {}, st, out, err) for s, a, st, out, err in CASES]
    for script, args, env, status, stdout, stderr in cases + WINEPREFIX_CASES:
        done = subprocess.run(
            [sys.executable if script.endswith(".py") else "bash",
             os.path.join(ROOT, "scripts", script)] + args,
            capture_output=True, text=True, timeout=60, cwd=ROOT,
            stdin=subprocess.DEVNULL, env={**plain, **env})
        what = "scripts/%s %s" % (script, " ".join(args))
        problems = []
        if done.returncode != status:
            problems.append("exit status %d, not %d" % (done.returncode,
                                                         status))
        if not done.stdout.startswith(stdout) or (not stdout and done.stdout):
            problems.append("standard output %r" % done.stdout[:200])
        if done.stderr != (stderr or ""):
            problems.append("standard error %r, not %r" % (done.stderr,
                                                           stderr or ""))
        if status == 0 and "\nEnvironment:" not in done.stdout and \
                script in ("test.sh", "run.sh", "benchmark-startup.sh"):
            problems.append("the usage names no environment variable")
        if problems:
            failures += 1
            print("FAILED: %s: %s" % (what, "; ".join(problems)))
    print("%d passed, %d failed" % (len(cases) + len(WINEPREFIX_CASES) -
                                    failures, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
