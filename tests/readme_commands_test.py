#!/usr/bin/env python3
"""Every command in the code blocks of the README and of the documents it
links to (DOCUMENTS) is checked here, or listed in CANNOT_RUN with the
reason it cannot be checked on this machine. So is every relative link of
those documents. In a few seconds, without building anything:

- a script (scripts/NAME, or a python3 program of the tree) exists, its
  --help exits 0, and every option the command gives it is in that usage
  text;
- cmake and ctest name presets of CMakePresets.json, targets and cache
  settings the build defines, test labels the build uses and test names
  that match a registered test;
- orvella-inspect (when the build gives its path) runs with the README's
  arguments and succeeds; printf runs and prints what the README says;
  wineserver takes the options given;
- every ORVELLA_ name a command sets is in the reference table
  (docs/REFERENCE.md), and a stand-in engine script it names
  (ORVELLA_ENGINE_SCRIPT=FILE) is a file of the repository, even in a
  command that cannot run here;
- every relative link of the documents names a file of the repository, and
  a link to "#anchor" a heading of its document; every Markdown document
  they link to is one of DOCUMENTS (so its commands are checked too), and
  every one of DOCUMENTS is linked from another.

Usage: readme_commands_test.py [--inspect PATH-OF-ORVELLA-INSPECT]
"""
import argparse
import glob
import json
import os
import re
import shlex
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The README, and the documents beside the folders it links to for a
# topic's details.
DOCUMENTS = [
    "README.md",
    os.path.join("packaging", "README.md"),
    os.path.join("update", "README.md"),
    os.path.join("shell", "CRASHES.md"),
    os.path.join("shell", "benchmark", "README.md"),
    os.path.join("tools", "inspect", "README.md"),
    os.path.join("docs", "REFERENCE.md"),
]
# The document whose table lists every ORVELLA_ setting.
REFERENCE = os.path.join("docs", "REFERENCE.md")

# Commands that nothing here can check, by a regular expression matched
# against the whole command, with the reason. Every entry must still match
# a command of the documents, so that the table does not outlive its
# commands.
CANNOT_RUN = [
    (r"^msiexec ", "Windows Installer runs on Windows only"),
    (r"^orvella-[^ ]*-setup\.exe |\\uninstall\.exe",
     "the setup program installs into a Windows user's profile; "
     "packaging_setup_test runs these command lines under Wine, in a private "
     "prefix"),
    (r"^lldb-16 ",
     "needs a crash dump and an unzipped symbols archive; shell_crash_test "
     "makes both and runs scripts/symbolize.sh, which runs lldb this way"),
    (r"^windbg ", "a Windows debugger; runs on Windows only"),
    (r"^unzip -oq dist/orvella-.*-windows-x64\.zip",
     "needs the package that scripts/package.sh makes (minutes, far beyond "
     "this check); shell_crash_test unzips it so and runs the packaged host "
     "with the same engine script (its file is checked here)"),
    (r"(?<!Programs/)orvella/orvella\.exe|^unzip -j .*-symbols\.zip",
     "needs an unzipped package and its symbols archive (scripts/package.sh "
     "builds them in minutes, far beyond this check); "
     "packaging_shipped_binaries_test unzips the debug files so and "
     "resolves an address in the packaged orvella.exe with addr2line"),
]

# Lines of code blocks that are not commands: file contents shown as an
# example.
NOT_COMMANDS = [
    r'^"MyPluginCApi\|',  # a row of plugin_api/plugin_table.cmake
    r"^\((gdb|lldb)\) ",  # typed at a debugger's prompt
    # A line of a CMakeLists.txt shown as an example: the plugin source
    # folder's, which packaging_plugin_select_test builds as it stands.
    r"^[a-z_]+\(.*\)$",
]

LABELS = {"unit", "concurrency", "display", "wine", "fuzz"}


def read(document):
    with open(os.path.join(ROOT, document), encoding="utf-8") as f:
        return f.read()


def code_lines(lines):
    """For each line, whether it is a line of a code block (indented by
    four spaces, after a blank line or another line of the block)."""
    flags, previous_blank, in_block = [], True, False
    for line in lines:
        in_block = line.startswith("    ") and (in_block or previous_blank)
        flags.append(in_block)
        previous_blank = not line.strip()
    return flags


def readme_commands():
    """The commands of the documents' code blocks, continuation lines
    joined and "&&" lists split."""
    lines = []
    for document in DOCUMENTS:
        lines += read(document).split("\n") + [""]
    commands, pending = [], ""
    for line, in_block in zip(lines, code_lines(lines)):
        if in_block:
            text = line.strip()
            if text.endswith("\\"):
                pending += text[:-1] + " "
                continue
            text = pending + text
            pending = ""
            # "(silent install)" and the like: a note beside the command.
            text = re.sub(r"\s{2,}\(.*\)$", "", text)
            commands.extend(part.strip() for part in text.split(" && "))
    return commands


def anchor(heading):
    """The anchor GitHub gives a heading: lower case, punctuation but "-"
    and "_" dropped, blanks made "-"."""
    return re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")


def prose(document):
    """The text of |document| outside its code blocks and code spans."""
    lines = read(document).split("\n")
    text = "\n".join("" if in_block else line
                     for line, in_block in zip(lines, code_lines(lines)))
    return re.sub(r"`[^`]*`", "", text)


def anchors(document):
    """The anchors of |document|'s headings; a repeated heading's are
    numbered (-1, -2, ...) as GitHub numbers them."""
    found = set()
    for heading in re.findall(r"(?m)^#{1,6} +(.*?) *#*$", prose(document)):
        name, n = anchor(heading), 0
        while (name if not n else "%s-%d" % (name, n)) in found:
            n += 1
        found.add(name if not n else "%s-%d" % (name, n))
    return found


def link_problems():
    """Problems with the documents' relative links, each named with its
    document."""
    problems, linked = [], set()
    for document in DOCUMENTS:
        folder = os.path.dirname(document)
        for target in re.findall(r"\]\(([^()\s]+)\)", prose(document)):
            if re.match(r"^[a-z][a-z0-9+.-]*:", target):
                continue  # https:, mailto: and the like
            path, _, name = target.partition("#")
            path = os.path.normpath(os.path.join(folder, path)) if path \
                else document
            where = "%s: link %s" % (document, target)
            if path.startswith(".."):
                problems.append("%s leaves the repository" % where)
            elif not os.path.exists(os.path.join(ROOT, path)):
                problems.append("%s: no file %s" % (where, path))
            elif name and not path.endswith(".md"):
                problems.append("%s: an anchor in a file that is not "
                                "Markdown" % where)
            elif name and name not in anchors(path):
                problems.append("%s: %s has no heading #%s" % (
                    where, path, name))
            elif path.endswith(".md") and path not in DOCUMENTS:
                problems.append("%s: %s is not in DOCUMENTS, so its "
                                "commands are not checked" % (where, path))
            if path != document:
                linked.add(path)
    problems += ["%s: no document links to it" % document
                 for document in DOCUMENTS[1:] if document not in linked]
    return problems


def defined_names():
    """Targets, cache settings and test names the build defines."""
    targets, settings, tests = set(), set(), set()
    files = glob.glob(os.path.join(ROOT, "**", "CMakeLists.txt"),
                      recursive=True) + \
        glob.glob(os.path.join(ROOT, "cmake", "*.cmake"))
    for path in files:
        if os.sep + "build" + os.sep in path or os.sep + ".deps" in path:
            continue
        with open(path, encoding="utf-8") as f:
            text = f.read()
        targets.update(re.findall(
            r"add_(?:executable|library|custom_target)\(\s*([\w-]+)", text))
        settings.update(re.findall(r"option\(\s*(ORVELLA_\w+)", text))
        settings.update(re.findall(r"set\(\s*(ORVELLA_\w+)[^)]*CACHE", text))
        tests.update(re.findall(r"(?:add_test|orvella_add_test)\(\s*NAME\s+"
                                r"(\w+)", text))
        tests.update(name + "_corpus_replay" for name in re.findall(
            r"orvella_add_fuzzer\(\s*NAME\s+(\w+)", text))
    return targets, settings, tests


def presets():
    with open(os.path.join(ROOT, "CMakePresets.json")) as f:
        data = json.load(f)
    return {kind: {p["name"] for p in data.get(kind + "Presets", [])
                   if not p.get("hidden")}
            for kind in ("configure", "build", "test")}


class Checker:
    def __init__(self, inspect):
        self.inspect = inspect
        self.presets = presets()
        self.targets, self.settings, self.tests = defined_names()
        reference = read(REFERENCE)
        reference = reference[reference.index(
            "## Options and environment variables"):]
        reference = reference[:reference.index("\n## ", 1)]
        self.documented = set(re.findall(r"`(ORVELLA_\w+)`", reference))
        self.usages = {}
        self.folders = set()  # build folders that commands configured with -B

    def check(self, command):
        """Problems with |command|, or an empty list."""
        # Arithmetic and command substitutions stay whole words.
        words = shlex.split(re.sub(r"\$\(\(.*?\)\)|\$\([^()]*\)",
                                   lambda m: "'%s'" % m.group(0), command))
        problems = []
        while words and re.match(r"^[A-Z_][A-Z0-9_]*=", words[0]):
            name = words.pop(0).split("=", 1)[0]
            if name.startswith("ORVELLA_") and name not in self.documented:
                problems.append("%s is not in the reference table" % name)
        if not words:
            return problems + ["no command"]
        program = words[0]
        if program.startswith("scripts/"):
            problems += self.check_script(words)
        elif program == "python3" and words[1:2] == ["-m"]:
            problems += self.check_python_module(words[2:])
        elif program == "python3" and len(words) > 1:
            problems += self.check_script(words[1:], [sys.executable])
        elif program == "cmake":
            problems += self.check_cmake(words[1:])
        elif program == "ctest":
            problems += self.check_ctest(words[1:])
        elif program.endswith("/orvella-inspect"):
            problems += self.check_inspect(program, words[1:])
        elif program == "printf":
            problems += self.check_printf(command)
        elif program == "wineserver":
            problems += self.check_wineserver(words[1:])
        else:
            problems.append("no check for the program %s: teach this test "
                            "or list the command in CANNOT_RUN" % program)
        return problems

    def usage(self, script, interpreter=()):
        """The usage text of |script|: what its --help prints."""
        if script not in self.usages:
            self.usages[script] = None
            path = os.path.join(ROOT, script)
            if os.access(path, os.X_OK) or interpreter and \
                    os.path.isfile(path):
                done = subprocess.run([*interpreter, path, "--help"],
                                      capture_output=True,
                                      text=True, timeout=60,
                                      stdin=subprocess.DEVNULL)
                if done.returncode == 0 and "usage" in done.stdout.lower():
                    self.usages[script] = done.stdout
        return self.usages[script]

    def check_script(self, words, interpreter=()):
        script = words[0]
        usage = self.usage(script, interpreter)
        if usage is None:
            return ["%s is missing, or its --help fails" % script]
        problems = []
        rest = words[1:]
        if script == "scripts/with-xvfb.sh":
            return self.check(shlex.join(rest))
        for word in rest:
            if word == "--":
                break
            if word.startswith("-") and word not in usage:
                problems.append("%s has no option %s" % (script, word))
        return problems

    def check_preset(self, kind, name):
        if name in self.presets[kind]:
            return []
        return ["no %s preset %s" % (kind, name)]

    def check_cmake(self, args):
        problems = []
        kind = "build" if "--build" in args else "configure"
        for i, arg in enumerate(args):
            if arg == "--preset":
                problems += self.check_preset(kind, args[i + 1])
            elif arg == "--target" and args[i + 1] not in self.targets:
                problems.append("no target %s" % args[i + 1])
            elif arg.startswith("-D"):
                name = arg[2:].split("=", 1)[0].split(":", 1)[0]
                if name not in self.settings:
                    problems.append("no cache setting %s" % name)
                elif name not in self.documented:
                    problems.append("%s is not in the reference table" % name)
        if "-B" in args:
            self.folders.add(args[args.index("-B") + 1])
        built = kind == "build" and args[args.index("--build") + 1]
        if "--preset" not in args and built not in self.folders:
            problems.append("cmake without --preset, or --build of a folder "
                            "that no command before it configured with -B")
        return problems

    def check_ctest(self, args):
        problems = []
        for i, arg in enumerate(args):
            value = args[i + 1] if i + 1 < len(args) else ""
            if arg == "--preset":
                problems += self.check_preset("test", value)
            elif arg == "-L" and value not in LABELS:
                problems.append("no label %s" % value)
            elif arg == "-R" and not any(re.search(value, test)
                                         for test in self.tests):
                problems.append("-R %s matches no test" % value)
        return problems

    def check_inspect(self, program, args):
        if program != "build/native-debug/tools/inspect/orvella-inspect":
            return ["orvella-inspect is not where native-debug builds it"]
        if not self.inspect:
            return []  # a Windows build: the tool is a .exe for Wine
        if any("$" in a or re.search(r"[A-Z]{4,}", a) for a in args):
            # A file of a user's or of a run of the host: the command must
            # still exist.
            args = [args[0], "--help"]
        done = subprocess.run([self.inspect] + args, capture_output=True,
                              timeout=60)
        if done.returncode != 0:
            return ["orvella-inspect %s exits %d: %r" % (
                " ".join(args), done.returncode, done.stderr[-300:])]
        return []

    def check_python_module(self, args):
        """A module run with python3 -m: it exists and takes the options
        given (its --help names each)."""
        if not args:
            return ["python3 -m without a module"]
        done = subprocess.run(["python3", "-m", args[0], "--help"],
                              capture_output=True, text=True, timeout=60)
        if done.returncode != 0:
            return ["python3 -m %s --help fails" % args[0]]
        return ["python3 -m %s has no option %s" % (args[0], word)
                for word in args[1:]
                if word.startswith("-") and word not in done.stdout]

    def check_wineserver(self, args):
        """Wine's server takes the options given (a Wine recipe waits for
        a session to end with it)."""
        done = subprocess.run(["wineserver", "--help"], capture_output=True,
                              text=True, timeout=60)
        usage = done.stdout + done.stderr
        return ["wineserver has no option %s" % arg for arg in args
                if not re.search(r"(^|[\s,])%s\b" % re.escape(arg), usage)]

    def check_printf(self, command):
        done = subprocess.run(["bash", "-c", command], capture_output=True,
                              text=True, timeout=10)
        if done.returncode != 0 or done.stdout != "0x140001558\n":
            return ["%r prints %r" % (command, done.stdout)]
        return []


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--inspect", default="")
    args = parser.parse_args()
    checker = Checker(args.inspect)
    commands = readme_commands()
    passed, failed = 0, 0
    used_reasons = set()
    for command in commands:
        if any(re.search(pattern, command) for pattern in NOT_COMMANDS):
            continue
        for script in re.findall(r"\bORVELLA_ENGINE_SCRIPT=(\S+)", command):
            if not os.path.isfile(os.path.join(ROOT, script)):
                failed += 1
                print("FAILED: %s\n  no engine script %s in the repository"
                      % (command, script))
        reason = next((r for p, r in CANNOT_RUN if re.search(p, command)),
                      None)
        if reason:
            used_reasons.add(reason)
            print("not run here: %s\n  (%s)" % (command, reason))
            continue
        problems = checker.check(command)
        if problems:
            failed += 1
            print("FAILED: %s\n  %s" % (command, "\n  ".join(problems)))
        else:
            passed += 1
            print("checked: %s" % command)
    for problem in link_problems():
        failed += 1
        print("FAILED: %s" % problem)
    for pattern, reason in CANNOT_RUN:
        if reason not in used_reasons:
            failed += 1
            print("FAILED: CANNOT_RUN entry %r matches no README command" %
                  pattern)
    if len(commands) < 20:
        failed += 1
        print("FAILED: only %d commands found in the README's code blocks" %
              len(commands))
    if not shutil.which("bash"):
        failed += 1
        print("FAILED: no bash")
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
