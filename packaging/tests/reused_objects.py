"""A second build of the tree made cheaply: a folder configured on its own
and built by running ninja's commands for one target there, with each
object file copied from a first build of the same sources instead of
compiled again, but for the objects a pattern names (or the first build
lacks), which are compiled for real. Every link, archive, resource and
generated file is made in the second folder. Objects compiled in two
folders are the same bytes (no folder in their debug data or __FILE__,
packaging_reproducible_test shows it), so the second build is the one a
full compile would give, in seconds instead of minutes on two cores."""
import os
import re
import shlex
import shutil
import subprocess


def compiled_object(command):
    """The object a compiler command line writes, or None for any other
    command."""
    words = shlex.split(command)
    if (not words or not re.search(r"mingw32-g(cc|\+\+)", words[0])
            or "-c" not in words or "-o" not in words):
        return None
    return words[words.index("-o") + 1]


def cache_value(build, name):
    """The value of |name| in |build|'s CMakeCache.txt, "" when unset."""
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith(name + ":"):
                return line.split("=", 1)[1].strip()
    return ""


def build_target(first, build, target, compile_again, timeout=600):
    """Runs the commands that make |target| in the configured folder
    |build|, objects copied from |first| unless |compile_again| (a compiled
    regular expression on the object's path) matches them. Returns (the
    objects compiled, None) or (None, the failing command and its output)."""
    commands = subprocess.run(["ninja", "-C", build, "-t", "commands", target],
                              capture_output=True, text=True, timeout=timeout)
    if commands.returncode != 0:
        return None, commands.stderr
    compiled = []
    for command in commands.stdout.splitlines():
        target_object = compiled_object(command)
        if target_object and not compile_again.match(target_object):
            source = os.path.join(first, target_object)
            if os.path.exists(source):
                os.makedirs(os.path.dirname(os.path.join(build,
                                                         target_object)),
                            exist_ok=True)
                shutil.copy2(source, os.path.join(build, target_object))
                continue
        done = subprocess.run(["sh", "-c", command], cwd=build,
                              capture_output=True, text=True,
                              timeout=timeout)
        if done.returncode != 0:
            return None, f"{command}\n{done.stdout}{done.stderr}"
        if target_object:
            compiled.append(target_object)
    return compiled, None
