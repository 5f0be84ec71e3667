"""The installed host under Wine, for the packaging tests: a private Wine
prefix of a test's own (scripts/wine-prefix.sh make / remove), Windows
installer runs, registry reads, and runs of the host from a working folder
of its own on a stand-in engine script, with the replies it gave.

Runs of the host need a display: the tests run under scripts/with-xvfb.sh.
"""
import os
import pwd
import signal
import subprocess
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "shell", "tests"))
# The demo script's answers, written out by hand there.
from e2e_test import DEMO_ANSWERS  # noqa: E402,F401

UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"
PRODUCTS_KEY = r"HKLM\Software\Classes\Installer\Products"


def windows_path(path):
    """|path| on this machine as Wine's Z: drive shows it."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wine_environment(prefix):
    """The environment of every Wine run of the project
    (scripts/wine-env.sh) for |prefix|, without engine script settings."""
    listing = subprocess.run(
        ["bash", "-c", 'source "$1"; wine_env "$2"; env -0', "bash",
         os.path.join(ROOT, "scripts", "wine-env.sh"), prefix],
        capture_output=True, check=True, timeout=60).stdout
    env = dict(entry.split("=", 1)
               for entry in listing.decode().split("\0") if "=" in entry)
    for name in ("ORVELLA_ENGINE_SCRIPT", "ORVELLA_ENGINE_TRANSCRIPT",
                 "ORVELLA_ENGINE_PROBE"):
        env.pop(name, None)
    return env


class Prefix:
    """A private Wine prefix, made on entry and removed on exit."""

    def __init__(self, path):
        self.path = os.path.abspath(path)
        self.env = wine_environment(self.path)

    def __enter__(self):
        self._prefix_tool("make")
        return self

    def __exit__(self, *exc):
        self._prefix_tool("remove")

    def _prefix_tool(self, command):
        subprocess.run([os.path.join(ROOT, "scripts", "wine-prefix.sh"),
                        command, self.path], check=True, timeout=600,
                       capture_output=True)

    def wine(self, *args, cwd=None, env=None, timeout=300):
        """Runs a program through scripts/wine-run.sh, which starts again a
        start that Wine itself ended during its start-up. On a time-out the
        whole run (the script, Wine and its output copies) is killed, as
        subprocess.run kills its one child."""
        with subprocess.Popen(
                [os.path.join(ROOT, "scripts", "wine-run.sh"), *args],
                env={**self.env, "ORVELLA_WINEPREFIX": self.path,
                     **(env or {})},
                cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                start_new_session=True) as process:
            try:
                stdout, stderr = process.communicate(timeout=timeout)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.communicate()
                raise
        return subprocess.CompletedProcess(process.args, process.returncode,
                                           stdout, stderr)

    def unix_path(self, path):
        """The file behind a C: path of the prefix."""
        drive, rest = path.split(":", 1)
        assert drive.upper() == "C", path
        return os.path.join(self.path, "drive_c",
                            *[p for p in rest.split("\\") if p])

    def local_app_data(self):
        return os.path.join(self.path, "drive_c", "users",
                            pwd.getpwuid(os.getuid()).pw_name, "AppData",
                            "Local")

    def msiexec(self, *args, log):
        """Runs msiexec silently with a verbose log; the exit code and the
        log's text."""
        done = self.wine("msiexec", *args, "/qn", "/l*v", windows_path(log))
        text = ""
        if os.path.exists(log):
            with open(log, "rb") as f:
                text = f.read().decode("utf-8", "replace")
        return done.returncode, text

    def registry(self, key):
        """{subkey: {value name: value}} for |key| and everything below it."""
        done = self.wine("reg", "query", key, "/s")
        keys, current = {}, None
        for line in done.stdout.decode("utf-8", "replace").splitlines():
            line = line.rstrip("\r")
            if line.startswith("HKEY_"):
                current = keys.setdefault(line, {})
            elif line.startswith("    ") and current is not None:
                fields = line[4:].split("    ", 2)
                if len(fields) == 3:
                    current[fields[0]] = fields[2]
        return keys


class HostRun:
    """One run of the host at |exe| (a Windows path) from |cwd|, with the
    stand-in engine's |script| (None: the bundle's demo script)."""

    def __init__(self, prefix, exe, cwd, script=None):
        os.makedirs(cwd, exist_ok=True)
        transcript = os.path.join(cwd, "transcript.txt")
        if os.path.exists(transcript):
            os.remove(transcript)
        env = {"ORVELLA_ENGINE_TRANSCRIPT": windows_path(transcript)}
        if script is not None:
            path = os.path.join(cwd, "script.txt")
            with open(path, "w") as f:
                f.write(script)
            env["ORVELLA_ENGINE_SCRIPT"] = windows_path(path)
        done = prefix.wine(exe, cwd=cwd, env=env, timeout=180)
        self.returncode = done.returncode
        self.stderr = done.stderr.decode("utf-8", "replace")
        self.transcript = []
        if os.path.exists(transcript):
            with open(transcript, encoding="utf-8") as f:
                self.transcript = f.read().splitlines()

    def answers(self):
        return [line for line in self.transcript
                if line.split(" ", 1)[0] in ("reply", "noreply")]

    def describe(self):
        return (f"exit {self.returncode}\nstderr:\n{self.stderr}\n"
                "transcript:\n" + "\n".join(self.transcript))


def file_tree(folder):
    """{relative path: bytes} of every file below |folder|."""
    tree = {}
    for parent, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(parent, name)
            with open(path, "rb") as f:
                tree[os.path.relpath(path, folder)] = f.read()
    return tree
