#!/usr/bin/env python3
"""End-to-end tests of the host: the real orvella.exe under Wine on a private
Xvfb screen, driven by the stand-in engine's scripts. Each run's transcript
replies are checked byte for byte against bytes written out here by hand,
together with the exit code, the window facts the engine's probe reports and
the heartbeat files in the Wine prefix.

The runs use two private Wine prefixes that the test command makes before
and removes after (scripts/wine-prefix.sh make / remove): one set to 96 DPI
and one to 144 DPI here.

Usage: e2e_test.py --bin BIN_DIR --work WORK_DIR --launcher LAUNCHER_EXE
                   --prefix-96 DIR --prefix-144 DIR
"""
import argparse
import datetime
import os
import pwd
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "scripts"))
import xwd_to_png  # noqa: E402

ARGS = None
DISPLAY = None
XVFB = None

REGISTRARS = [
    "ConnectivityPlusWindowsPlugin",
    "FirebaseCorePluginCApi",
    "MediaKitLibsWindowsVideoPluginCApi",
    "MediaKitVideoPluginCApi",
    "PermissionHandlerWindowsPlugin",
    "ScreenBrightnessWindowsPlugin",
    "ScreenRetrieverWindowsPluginCApi",
    "SentryFlutterPlugin",
    "SharePlusWindowsPluginCApi",
    "UrlLauncherWindows",
    "WindowManagerPlugin",
]

# The host's start-up phases in order (shell/startup_phases.h).
STARTUP_PHASES = ["entry_point", "com_initialized", "window_created",
                  "view_controller", "plugins_registered", "first_frame",
                  "window_shown"]

CORE = "dev.flutter.pigeon.FirebaseCoreHostApi."
APP = "dev.flutter.pigeon.FirebaseAppHostApi."

# The options list of the demo's default app as the host answers it: a plain
# list of 14 (0c 0e), api_key "demo-api-key", app_id "1:1234:windows:ab12",
# messaging_sender_id "1234", project_id "orvella-demo", extra_4 and
# database_url absent, storage_bucket "orvella-demo.appspot.com", the rest
# absent.
DEFAULT_OPTIONS = (
    "0c0e"
    "070c" "64656d6f2d6170692d6b6579"
    "0713" "313a313233343a77696e646f77733a61623132"
    "0704" "31323334"
    "070c" "6f7276656c6c612d64656d6f"
    "00" "00"
    "0718" "6f7276656c6c612d64656d6f2e61707073706f742e636f6d"
    "00" "00" "00" "00" "00" "00" "00")
# PigeonInitializeResponse (tag 81, list of 4): name "__FIRAPP_DEFAULT", the
# options, no flag (00), empty map (0d 00).
DEFAULT_RESPONSE = ("810c04" "0710" "5f5f4649524150505f44454641554c54" +
                    DEFAULT_OPTIONS + "00" "0d00")
# "secondary": api_key "second-api-key", app_id "1:1234:windows:cd34",
# sender "1234", project_id "orvella-second", database_url
# "https://orvella-second.example"; the request's tracking_id "UA-1" is not
# sent back.
SECOND_OPTIONS = (
    "0c0e"
    "070e" "7365636f6e642d6170692d6b6579"
    "0713" "313a313233343a77696e646f77733a63643334"
    "0704" "31323334"
    "070e" "6f7276656c6c612d7365636f6e64"
    "00"
    "071e" "68747470733a2f2f6f7276656c6c612d7365636f6e642e6578616d706c65"
    "00" "00" "00" "00" "00" "00" "00" "00")
SECOND_RESPONSE = ("810c04" "0709" "7365636f6e64617279" + SECOND_OPTIONS +
                   "00" "0d00")

# The answers to the demo script (data/flutter_assets/script.txt), in order.
DEMO_ANSWERS = [
    # initializeCore on an empty registry: [[]]
    f"reply {CORE}initializeCore 0c010c00",
    # initializeApp: [response]
    f"reply {CORE}initializeApp 0c01{DEFAULT_RESPONSE}",
    f"reply {CORE}initializeApp 0c01{SECOND_RESPONSE}",
    # initializeCore: [[secondary, default]]
    f"reply {CORE}initializeCore 0c010c02{SECOND_RESPONSE}{DEFAULT_RESPONSE}",
    # the two settings and delete: [null]
    f"reply {APP}setAutomaticDataCollectionEnabled 0c0100",
    f"reply {APP}setAutomaticResourceManagementEnabled 0c0100",
    f"reply {APP}delete 0c0100",
    # optionsFromResource has no source on this platform: the error envelope
    # [message, code, null] with "optionsFromResource is not supported on
    # this platform." and "unimplemented".
    f"reply {CORE}optionsFromResource 0c03"
    "0736" "6f7074696f6e7346726f6d5265736f75726365206973206e6f7420737570706f"
    "72746564206f6e207468697320706c6174666f726d2e"
    "070d" "756e696d706c656d656e746564"
    "00",
    # the malformed message: an empty reply
    f"reply {CORE}initializeApp -",
]

USER_AGENT = (b"fire-cpp/11.10.0 fire-cpp-arch/x86_64 "
              b"fire-cpp-buildsrc/github_action_built fire-cpp-os/windows "
              b"fire-cpp-stl/MD flutter-fire-core/2.32.0")


def wine_env(prefix):
    env = dict(os.environ)
    env.update({
        "WINEPREFIX": prefix,
        "WINEDEBUG": "-all",
        "WINEARCH": "win64",
        "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d",
        "DISPLAY": DISPLAY,
    })
    for name in ("ORVELLA_ENGINE_SCRIPT", "ORVELLA_ENGINE_TRANSCRIPT",
                 "ORVELLA_ENGINE_PROBE"):
        env.pop(name, None)
    return env


def start_xvfb():
    """A display of its own: the server picks a free number itself
    (-displayfd), so that runs starting at once never share one."""
    global DISPLAY, XVFB
    read_end, write_end = os.pipe()
    # Larger than the 144 DPI window (1920 x 1080 at (15, 15)).
    XVFB = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen",
                             "0", "2400x1400x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, pass_fds=[write_end])
    os.close(write_end)
    with os.fdopen(read_end) as displays:
        number = displays.readline().strip()
    if not number:
        raise RuntimeError("Xvfb did not come up")
    DISPLAY = f":{number}"


def set_prefix_dpi(prefix, dpi):
    """Sets the private Wine prefix |prefix| to |dpi|, once."""
    marker = os.path.join(prefix, "drive_c", ".orvella-private-prefix")
    if not os.path.isfile(marker):
        raise RuntimeError(f"{prefix} is not a private Wine prefix: run the "
                           "test through ctest, which makes it")
    stamp = os.path.join(prefix, f".orvella-e2e-dpi-{dpi}")
    if os.path.exists(stamp):
        return prefix
    env = wine_env(prefix)
    subprocess.run(["wine", "reg", "add", r"HKCU\Control Panel\Desktop", "/v",
                    "LogPixels", "/t", "REG_DWORD", "/d", str(dpi), "/f"],
                   env=env, check=True, capture_output=True, timeout=300)
    subprocess.run(["wineserver", "-w"], env=env, timeout=300)
    open(stamp, "w").close()
    return prefix


class Run:
    """One run of the host: exit code, output, transcript and probe lines."""

    def __init__(self, prefix, install, args=(), script=None, launcher=None,
                 screenshot_after=None, record_phases=False, display=True):
        """With |screenshot_after| = N, the screen is dumped (xwd) once N
        requests have their answers, while the host still runs. With
        |record_phases| the host writes its start-up phases. Without
        |display| the host runs with no X display, so no window can be
        made."""
        work = tempfile.mkdtemp(dir=ARGS.work, prefix="run-")
        env = wine_env(prefix)
        if not display:
            del env["DISPLAY"]
        transcript = os.path.join(work, "transcript.txt")
        probe = os.path.join(work, "probe.txt")
        env["ORVELLA_ENGINE_TRANSCRIPT"] = transcript
        env["ORVELLA_ENGINE_PROBE"] = probe
        phases = os.path.join(work, "phases.txt")
        if record_phases:
            env["ORVELLA_STARTUP_PHASES"] = phases
        if script is not None:
            path = os.path.join(work, "script.txt")
            with open(path, "w") as f:
                f.write(script)
            env["ORVELLA_ENGINE_SCRIPT"] = path
        host = os.path.join(install, "orvella.exe")
        command = ["wine", host, *args]
        if launcher:
            command = ["wine", launcher, host, *args]
        # From a working folder of its own: the engine finds data/ beside
        # the executable.
        self.screen = None
        with open(os.path.join(work, "stdout"), "w+b") as out, open(
                os.path.join(work, "stderr"), "w+b") as err:
            host = subprocess.Popen(command, env=env, cwd=work, stdout=out,
                                    stderr=err)
            if screenshot_after is not None:
                self._screenshot_after(host, transcript, screenshot_after)
            self.returncode = host.wait(timeout=180)
            out.seek(0)
            err.seek(0)
            self.stdout = out.read().decode("utf-8", "replace")
            self.stderr = err.read().decode("utf-8", "replace")
        self.transcript = self._lines(transcript)
        self.probe = self._lines(probe)
        self.phases = [(line.split()[0], int(line.split()[1]))
                       for line in self._lines(phases)]

    def _screenshot_after(self, host, transcript, answers):
        deadline = time.monotonic() + 120
        while host.poll() is None and time.monotonic() < deadline:
            if len([line for line in self._lines(transcript)
                    if line.split(" ", 1)[0] in ("reply", "noreply")
                    ]) >= answers:
                time.sleep(0.3)
                dump = subprocess.run(["xwd", "-root", "-silent", "-display",
                                       DISPLAY], capture_output=True,
                                      timeout=60)
                self.screen = xwd_to_png.read_xwd(dump.stdout)
                return
            time.sleep(0.05)

    @staticmethod
    def _lines(path):
        if not os.path.exists(path):
            return []
        with open(path, encoding="utf-8") as f:
            return f.read().splitlines()

    def lines(self, kind):
        return [line for line in self.transcript
                if line.split(" ", 1)[0] == kind]

    def answers(self):
        return [line for line in self.transcript
                if line.split(" ", 1)[0] in ("reply", "noreply")]

    def probes(self, kind):
        return [line.split()[1:] for line in self.probe
                if line.split(" ", 1)[0] == kind]

    def describe(self):
        return (f"exit {self.returncode}\nstdout:\n{self.stdout}\nstderr:\n"
                f"{self.stderr}\ntranscript:\n" + "\n".join(self.transcript) +
                "\nprobe:\n" + "\n".join(self.probe))


def read_heartbeat_file(path):
    """{agent: [dates]} and the last logged date of a heartbeat file, read
    with a FlatBuffers reader written here."""
    with open(path, "rb") as f:
        data = f.read()

    def u32(at):
        return struct.unpack_from("<I", data, at)[0]

    def field(table, index):
        vtable = table - struct.unpack_from("<i", data, table)[0]
        vtable_size = struct.unpack_from("<H", data, vtable)[0]
        slot = 4 + 2 * index
        if slot >= vtable_size:
            return None
        offset = struct.unpack_from("<H", data, vtable + slot)[0]
        return table + offset if offset else None

    def string(at):
        if at is None:
            return b""
        start = at + u32(at)
        return data[start + 4:start + 4 + u32(start)]

    def vector(at):
        if at is None:
            return []
        start = at + u32(at)
        return [start + 4 + 4 * i for i in range(u32(start))]

    root = u32(0)
    last_logged = string(field(root, 0))
    entries = {}
    for element in vector(field(root, 1)):
        table = element + u32(element)
        agent = string(field(table, 0))
        entries[agent] = [string(d).decode() for d in vector(field(table, 1))]
    return last_logged.decode(), entries


class HostEndToEndTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix96 = set_prefix_dpi(ARGS.prefix_96, 96)
        cls.prefix144 = set_prefix_dpi(ARGS.prefix_144, 144)

    def check_start_up(self, run, client_expected_near):
        """Registrars in order, hidden until the first frame, shown once,
        the view controller at the client size, the view filling it."""
        self.assertEqual(run.lines("registrar"),
                         [f"registrar {name}" for name in REGISTRARS])
        kinds = [line.split(" ", 1)[0] for line in run.transcript]
        self.assertEqual(kinds.count("shown"), 1)
        self.assertLess(kinds.index("registrar"), kinds.index("frame"))
        self.assertLess(kinds.index("frame"), kinds.index("shown"))
        self.assertEqual(run.transcript[-1], "done")

        self.assertEqual(run.probes("frame")[0], ["1", "visible", "0"])
        self.assertEqual(run.probes("showwindow"), [["1"]])
        controller = [int(v) for v in run.probes("controller")[0]]
        geometry = run.probes("geometry")[0]
        window = [int(v) for v in geometry[1:5]]
        client = [int(v) for v in geometry[6:8]]
        view = [int(v) for v in geometry[9:13]]
        self.assertEqual(controller, client)
        self.assertEqual(view, [0, 0] + client)
        width, height = client_expected_near
        self.assertTrue(width - 40 <= client[0] <= width, client)
        self.assertTrue(height - 80 <= client[1] <= height, client)
        return window

    def test_demo_script_at_96_dpi(self):
        heartbeats = os.path.join(self.prefix96, "drive_c", "users",
                                  pwd.getpwuid(os.getuid()).pw_name, "AppData",
                                  "Local", "firebase-heartbeat")
        shutil.rmtree(heartbeats, ignore_errors=True)

        screenshots = shutil.which("xwd") is not None
        run = Run(self.prefix96, ARGS.bin, args=["alpha", "two words", "gamma"],
                  screenshot_after=len(DEMO_ANSWERS) if screenshots else None)
        self.assertEqual(run.returncode, 0, run.describe())
        # The quoted middle argument arrives whole, without the quotes.
        self.assertEqual(run.lines("arg"), [
            "arg 616c706861",            # alpha
            "arg 74776f20776f726473",    # two words
            "arg 67616d6d61",            # gamma
        ])
        self.assertEqual(run.answers(), DEMO_ANSWERS, run.describe())
        # The script's note on its malformed request comes just before the
        # host's line about it, so that this line is not taken for a fault.
        self.assertEqual(run.stderr.replace("\r\n", "\n"),
                         "stand-in engine script: the next request is "
                         "malformed on purpose (a list that ends early): the "
                         "host answers it with an empty reply and says "
                         "\"Unable to decode message\"\n"
                         "Unable to decode message on channel "
                         "dev.flutter.pigeon.FirebaseCoreHostApi."
                         "initializeApp\n")
        window = self.check_start_up(run, (1280, 720))
        self.assertEqual(window, [10, 10, 1280, 720])

        # The screen shows the window: its client area painted by the view at
        # (10, 10) + frame, the rest of the screen the bare black root.
        if screenshots:
            self.assertIsNotNone(run.screen, "no screenshot was taken")
            width, height, rows = run.screen

            def pixel(x, y):
                return rows[y][3 * x:3 * x + 3]

            inside = pixel(700, 500)
            self.assertNotEqual(inside, b"\0\0\0")
            self.assertEqual(pixel(1200, 650), inside)
            self.assertEqual(pixel(1400, 900), b"\0\0\0")
        else:
            print("xwd is not installed: the screen is not checked")

        today = datetime.datetime.now(datetime.timezone.utc).strftime(
            "%Y-%m-%d")
        for app in ("__FIRAPP_DEFAULT", "secondary"):
            path = os.path.join(heartbeats, "heartbeats-" + app)
            self.assertTrue(os.path.isfile(path), path)
            last_logged, entries = read_heartbeat_file(path)
            self.assertEqual(last_logged, today)
            self.assertEqual(entries, {USER_AGENT: [today]})

    def test_144_dpi_arguments_plugins_and_resize(self):
        script = (
            "send WindowManagerPlugin 00\n"
            "send ConnectivityPlusWindowsPlugin -\n"
            "send SentryFlutterPlugin 00\n"
            "resize 1500 900\n"
            "wait 100\n"
            "close\n")
        run = Run(self.prefix144, ARGS.bin, launcher=ARGS.launcher,
                  args=["first", "second arg", "bad<D800>arg", "last"],
                  script=script, record_phases=True)
        self.assertEqual(run.returncode, 0, run.describe())
        # The argument with an unpaired surrogate is empty, in its place.
        self.assertEqual(run.lines("arg"), [
            "arg 6669727374",              # first
            "arg 7365636f6e6420617267",    # second arg
            "arg -",                       # bad\ud800arg
            "arg 6c617374",                # last
        ])
        self.assertEqual(run.answers(), [
            # "window_manager_plugin.dll" as a string
            "reply WindowManagerPlugin "
            "0719" "77696e646f775f6d616e616765725f706c7567696e2e646c6c",
            # "connectivity_plus_plugin.dll"
            "reply ConnectivityPlusWindowsPlugin "
            "071c" "636f6e6e65637469766974795f706c75735f706c7567696e2e646c6c",
            # Only the registrar is requested: nobody listens.
            "reply SentryFlutterPlugin -",
        ], run.describe())

        window = self.check_start_up(run, (1920, 1080))
        self.assertEqual(window, [15, 15, 1920, 1080])

        # Every start-up phase once, in order, on the clock of the engine's
        # "shown" line (microseconds and milliseconds from process creation).
        self.assertEqual([name for name, _ in run.phases], STARTUP_PHASES)
        instants = [us for _, us in run.phases]
        self.assertGreater(instants[0], 0)
        self.assertEqual(instants, sorted(instants))
        shown = int(run.lines("shown")[0].split()[1])
        self.assertLessEqual(instants[-1] // 1000, shown + 1)

        # After the resize the view still fills the client area.
        resized = run.probes("geometry")[1]
        self.assertEqual([int(v) for v in resized[1:5]], [15, 15, 1500, 900])
        client = [int(v) for v in resized[6:8]]
        self.assertEqual([int(v) for v in resized[9:13]], [0, 0] + client)

    def test_missing_assets_exits_with_1(self):
        install = os.path.join(ARGS.work, "install-without-assets")
        shutil.rmtree(install, ignore_errors=True)
        os.makedirs(os.path.join(install, "data"))
        for name in os.listdir(ARGS.bin):
            if name.endswith((".exe", ".dll")):
                shutil.copy(os.path.join(ARGS.bin, name), install)
        for name in ("icudtl.dat", "app.so"):
            shutil.copy(os.path.join(ARGS.bin, "data", name),
                        os.path.join(install, "data"))

        run = Run(self.prefix96, install, script="close\n")
        self.assertEqual(run.returncode, 1, run.describe())
        self.assertIn("Failed to create view controller.\n"
                      "Failed to create the top-level window.\n",
                      run.stderr.replace("\r\n", "\n"))
        self.assertEqual(run.transcript, [])
        self.assertEqual(run.probes("controller"), [])

    def test_no_window_exits_with_1_and_says_so(self):
        # Before, the host ended with exit code 1 and nothing on standard
        # error when its window could not be made.
        run = Run(self.prefix96, ARGS.bin, script="close\n", display=False)
        self.assertEqual(run.returncode, 1, run.describe())
        self.assertEqual(run.stderr.replace("\r\n", "\n"),
                         "Failed to create the top-level window.\n")
        self.assertEqual(run.transcript, [])

    def test_no_script_says_so_and_keeps_the_window_open(self):
        # Before, the stand-in engine idled without a word when the app's
        # bundle had no script.txt.
        install = os.path.join(ARGS.work, "install-without-script")
        shutil.rmtree(install, ignore_errors=True)
        shutil.copytree(ARGS.bin, install, ignore=lambda folder, names: [
            n for n in names if n == "script.txt" or
            n.endswith((".exe", ".pdb", ".debug")) and
            n not in ("orvella.exe", "orvella_crash_watcher.exe")])
        env = wine_env(self.prefix96)
        stderr = os.path.join(install, "stderr")
        with open(stderr, "wb") as err:
            host = subprocess.Popen(["wine", os.path.join(install,
                                                          "orvella.exe")],
                                    env=env, cwd=install,
                                    stdout=subprocess.DEVNULL, stderr=err)
            said = ""
            deadline = time.monotonic() + 120
            while host.poll() is None and time.monotonic() < deadline and \
                    "\n" not in said:
                time.sleep(0.1)
                with open(stderr, encoding="utf-8", errors="replace") as f:
                    said = f.read()
            still_running = host.poll() is None
            host.kill()
            host.wait(timeout=60)
        self.assertTrue(still_running, said)
        self.assertEqual(said.replace("\r\n", "\n"),
                         "stand-in engine: no script.txt in the app's "
                         "flutter_assets folder and no ORVELLA_ENGINE_SCRIPT: "
                         "nothing is played, the window stays open until it "
                         "is closed\n")


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--prefix-96", required=True)
    parser.add_argument("--prefix-144", required=True)
    ARGS, rest = parser.parse_known_args()
    ARGS.bin = os.path.abspath(ARGS.bin)
    ARGS.work = os.path.abspath(ARGS.work)
    os.makedirs(ARGS.work, exist_ok=True)
    start_xvfb()
    try:
        result = unittest.main(argv=[sys.argv[0], "-v", *rest], exit=False)
    finally:
        for prefix in (ARGS.prefix_96, ARGS.prefix_144):
            subprocess.run(["wineserver", "-k"], env=wine_env(prefix),
                           capture_output=True)
        XVFB.terminate()
        XVFB.wait()
    sys.exit(0 if result.result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
