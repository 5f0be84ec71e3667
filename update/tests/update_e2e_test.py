#!/usr/bin/env python3
"""The updater end to end, as a customer's copy meets it: under Wine, in a
private prefix, against a feed server on 127.0.0.1 started here.

A build configured with a feed at this server and a key pair made by
scripts/update-key.sh is made from the Windows build's objects
(packaging/tests/reused_objects.py) and packaged by scripts/package.sh
with the signing key and --release-url: the feed and the package-manager
manifests are checked against the setup program and the MSI they
describe, and against winget's schemas. The next version is that
release's install folder with another version record
(version_patch.py), packaged as a setup program of its own, with its feed
signed here. The first version is installed by its setup program; one run
of it meets a refused feed or download at each daily check (the server
answers each check with the next case, the checks a second apart), then
the genuine newer version, which it stages and, after a normal close,
installs: files and uninstall entry of the new version, and the new
version's run finds nothing newer. The updater's files are in the app's own
folder (%LOCALAPPDATA%\\APP_ID), and the staging folder of earlier builds
(orvella\\updates) is removed when it holds the updater's files alone,
left otherwise. Copies that do not update (a ZIP copy, an MSI install, the
off switch, the policy) say why and fetch nothing.

Each prefix keeps its Wine server up from start to end
(scripts/wine-prefix.sh serve), and a run's end is awaited as the end of
its processes (the host, the setup program it started), not of the
server. The packaging checks that need no prefix (verify-release.sh, a
traced package.sh) and the newer version's packaging run beside the host's
runs.

Usage: update_e2e_test.py --build WINDOWS_BUILD_DIR --work WORK_DIR
(under scripts/with-xvfb.sh: the host needs a display).
"""
import hashlib
import http.server
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zipfile
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path[:0] = [os.path.join(ROOT, "packaging", "tests"),
                os.path.join(ROOT, "packaging")]
import test_main  # noqa: E402
import update_feed  # noqa: E402
from package import file_sha256  # noqa: E402
import wine_host  # noqa: E402
from reused_objects import build_target, cache_value  # noqa: E402
from system_pefile import pefile  # noqa: E402
from version_patch import patch_version  # noqa: E402
from wine_host import Prefix, file_tree  # noqa: E402

# Debian's python3-yaml and python3-jsonschema, for the system's Python.
try:
    import jsonschema
    import yaml
except ImportError:
    sys.path.append("/usr/lib/python3/dist-packages")
    import jsonschema
    import yaml

ARGS = None
APP_ID = "orvella-146A40A0-097A-4B6A-9340-970D3941993B"
KEY = ("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
       + APP_ID)
OLD, NEW, OLDER = "1.0.6.7", "1.0.7.0", "1.0.5.0"
PASSWORD = "update e2e test"
RELEASE_URL = "https://example.com/orvella/releases/1.0.6"
WINGET_SCHEMAS = os.path.join(ROOT, "..", "shared", "winget-schemas",
                              "1.10.0")
# The executable's own objects and the updater's configured part are
# compiled for the configured build; the rest is the Windows build's.
COMPILED_AGAIN = re.compile(r"^(shell/CMakeFiles/orvella\.dir|"
                            r"update/CMakeFiles/orvella_updater\.dir)")
# The host's settings for the runs: a check once the window is shown and
# every second after (the shortest interval there is), five seconds for
# each network step (no step on 127.0.0.1 comes near it).
HOST_TIMEOUT = 5
HOST_ENV = {"ORVELLA_UPDATE_DELAY": "0", "ORVELLA_UPDATE_INTERVAL": "1",
            "ORVELLA_UPDATE_TIMEOUT": str(HOST_TIMEOUT)}
# Longest a host run waits for its log lines, and for its processes to end.
RUN_LIMIT = 240
# The programs of Wine's own that run in a prefix as long as its server
# (started by scripts/wine-prefix.sh serve, or by services.exe on demand),
# besides the server and the desktop's launcher (start.exe /exec
# explorer.exe); any other process of the prefix is a run's (the host, its
# crash watcher, a setup program, msiexec).
WINE_SERVICES = {"services.exe", "winedevice.exe", "plugplay.exe",
                 "svchost.exe", "rpcss.exe", "explorer.exe"}
# The folder of builds before the app's own folder, for every app.
EARLIER_FOLDER = "orvella"


def run(command, **kwargs):
    done = subprocess.run(command, capture_output=True, text=True,
                          timeout=kwargs.pop("timeout", 600), **kwargs)
    if done.returncode != 0:
        raise AssertionError(f"{command} failed ({done.returncode}):\n"
                             f"{done.stdout}{done.stderr}")
    return done


def sign_bytes(data, private_key, work):
    """The raw signature of |data| (in files of a folder of its own in
    |work|: the background checks sign too)."""
    with tempfile.TemporaryDirectory(dir=work) as folder:
        path = os.path.join(folder, "to-sign")
        with open(path, "wb") as f:
            f.write(data)
        der = os.path.join(folder, "signature.der")
        password = os.path.join(folder, "password")
        with open(password, "w") as f:
            f.write(PASSWORD)
        run(["openssl", "dgst", "-sha256", "-sign", private_key, "-passin",
             f"file:{password}", "-out", der, path])
        with open(der, "rb") as f:
            return update_feed.raw_signature(f.read())


class FeedServer:
    """An HTTP server on 127.0.0.1 serving /feed/. Each request for the
    feed takes the next of |cases| (the last one stays); the signature and
    the setup program come from the case of the last feed request. A case
    is a dict: "feed", "signature", "setup" (bytes), "answer" ("ok",
    for the feed "slow": after the host's timeout, "500", "endless": a body
    without end; "stall": the setup program's download stops halfway),
    "before" (called when its feed is requested). Requests and their
    headers are kept in |requests|."""

    def __init__(self, setup_name):
        server = self
        self.cases = []
        self.index = -1
        self.requests = []
        self.lock = threading.Lock()
        self.stopping = threading.Event()

        class Handler(http.server.BaseHTTPRequestHandler):
            timeout = 60
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                with server.lock:
                    server.requests.append((self.path, dict(self.headers)))
                    if self.path == "/feed/update.json":
                        server.index = min(server.index + 1,
                                           len(server.cases) - 1)
                        case = server.cases[server.index]
                        if case.get("before"):
                            case["before"]()
                    case = server.cases[max(server.index, 0)]
                answer = case.get("answer", "ok")
                body = {"/feed/update.json": case.get("feed"),
                        "/feed/update.json.sig": case.get("signature"),
                        f"/feed/{setup_name}": case.get("setup")}.get(
                            self.path)
                if body is None:
                    self.send_error(404)
                elif self.path == "/feed/update.json" and answer == "500":
                    self.send_error(500)
                elif self.path == "/feed/update.json" and answer == "slow":
                    self.send_late(body)
                elif self.path == "/feed/update.json" and answer == "endless":
                    self.send_endless()
                elif self.path == f"/feed/{setup_name}" and answer == "stall":
                    self.send_stalled(body)
                else:
                    self.send_bytes(body)

            def send_bytes(self, body):
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def send_late(self, body):
                # Well after the host's time for the feed is over (it starts
                # counting before it sends the request).
                server.stopping.wait(HOST_TIMEOUT + 5)
                self.send_bytes(body)

            def send_endless(self):
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Connection", "close")
                self.end_headers()
                block = b" " * 65536
                # Bounded all the same: 256 MiB or a minute.
                deadline = time.monotonic() + 60
                for _ in range(4096):
                    if time.monotonic() > deadline or server.stopping.is_set():
                        break
                    self.wfile.write(block)

            def send_stalled(self, body):
                # A download that stops halfway, until the test ends (a
                # minute at most).
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body[:len(body) // 2])
                self.wfile.flush()
                server.stopping.wait(60)

            def log_message(self, *args):
                pass

        class Server(http.server.ThreadingHTTPServer):
            daemon_threads = True

            def handle_error(self, request, client_address):
                # A client that hangs up (a refused endless body) is no
                # failure of the server's.
                pass

        self.server = Server(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever,
                                       daemon=True)
        self.thread.start()

    def serve(self, cases):
        """Answers the next feed request with the first of |cases|."""
        with self.lock:
            self.cases = cases
            self.index = -1

    def feed_requests(self):
        with self.lock:
            return [p for p, _ in self.requests if p == "/feed/update.json"]

    def stop(self):
        if self.stopping.is_set():
            return
        self.stopping.set()
        self.server.shutdown()
        self.server.server_close()
        self.thread.join(timeout=60)


def read_proc(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


class ServedPrefix(Prefix):
    """A private Wine prefix whose Wine server, system processes and desktop
    run from entry to exit (scripts/wine-prefix.sh serve), so that no Wine
    command starts them again or waits the server out; settle() awaits the
    end of the prefix's own processes instead."""

    def __enter__(self):
        super().__enter__()
        self._prefix_tool("serve")
        return self

    def own_processes(self):
        """{pid: program} of the processes of this prefix but the server and
        Wine's own programs."""
        found = {}
        marker = b"WINEPREFIX=" + self.path.encode()
        for pid in filter(str.isdigit, os.listdir("/proc")):
            environ = read_proc(f"/proc/{pid}/environ")
            command = read_proc(f"/proc/{pid}/cmdline")
            if not environ or not command or \
                    marker not in environ.split(b"\0"):
                continue
            words = command.decode("utf-8", "replace").split("\0")
            program = words[0].replace("\\", "/").rsplit("/", 1)[-1].lower()
            if not (program.startswith("wineserver") or
                    program in WINE_SERVICES or
                    words[:3] == ["start.exe", "/exec", "explorer.exe"]):
                found[int(pid)] = program
        return found

    def settle(self):
        """Waits until no process of the prefix runs but Wine's own (a setup
        program the host started included); fails after RUN_LIMIT, naming
        what still runs."""
        deadline = time.monotonic() + RUN_LIMIT
        while True:
            left = self.own_processes()
            if not left:
                return
            if time.monotonic() > deadline:
                raise AssertionError("still running in the prefix: "
                                     + ", ".join(sorted(left.values())))
            time.sleep(0.1)


class HostRun:
    """The host at |exe| (a Windows path) started in |prefix| (a
    ServedPrefix), its standard output in a file; wait_for reads it,
    close() closes its window as a user does (WM_CLOSE, through taskkill)
    and waits for everything it started to end. close_all() closes several
    at once."""

    def __init__(self, prefix, exe, cwd, env=None):
        os.makedirs(cwd, exist_ok=True)
        self.prefix = prefix
        self.output = os.path.join(cwd, "stdout.txt")
        script = os.path.join(cwd, "script.txt")
        with open(script, "w") as f:
            f.write("wait 600000\nclose\n")
        environment = {
            **prefix.env, **HOST_ENV, **(env or {}),
            "ORVELLA_ENGINE_SCRIPT": wine_host.windows_path(script),
            "ORVELLA_ENGINE_TRANSCRIPT": wine_host.windows_path(
                os.path.join(cwd, "transcript.txt"))}
        self.out = open(self.output, "w")
        self.process = subprocess.Popen(["wine", exe], cwd=cwd,
                                        env=environment, stdout=self.out,
                                        stderr=subprocess.STDOUT)

    def text(self):
        with open(self.output, encoding="utf-8", errors="replace") as f:
            return f.read()

    def wait_for(self, pattern):
        """The first line matching |pattern| (a regular expression) once it
        is written; fails when the host ends first or after RUN_LIMIT."""
        deadline = time.monotonic() + RUN_LIMIT
        while True:
            for line in self.text().splitlines():
                if re.search(pattern, line):
                    return line
            if self.process.poll() is not None or time.monotonic() > deadline:
                text = self.text()
                self.close()
                raise AssertionError(f"no line matching {pattern!r}:\n"
                                     + text[-3000:])
            time.sleep(0.2)

    def close(self):
        return HostRun.close_all([self])[0]

    @staticmethod
    def close_all(hosts):
        """Closes every window of the host in the prefix of |hosts| (runs
        in one prefix) and waits for each run and what it started to end;
        their exit codes."""
        prefix = hosts[0].prefix
        if any(not host.out.closed for host in hosts):
            prefix.wine("taskkill", "/IM", "orvella.exe", timeout=120)
        codes = []
        try:
            for host in hosts:
                if host.out.closed:
                    codes.append(host.process.returncode)
                    continue
                try:
                    codes.append(host.process.wait(timeout=RUN_LIMIT))
                finally:
                    if host.process.poll() is None:
                        host.process.kill()
                        host.process.wait(timeout=60)
        finally:
            # The setup program the host started, if any, ends too.
            try:
                prefix.settle()
            finally:
                for host in hosts:
                    host.out.close()
        return codes


class UpdateTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = ARGS.work
        shutil.rmtree(cls.work, ignore_errors=True)
        os.makedirs(cls.work)
        cls.keys = os.path.join(cls.work, "keys")
        cls.other_keys = os.path.join(cls.work, "other-keys")
        env = {**os.environ, "ORVELLA_UPDATE_SIGNING_PASSWORD": PASSWORD}
        for folder in (cls.keys, cls.other_keys):
            run([os.path.join(ROOT, "scripts", "update-key.sh"), folder],
                env=env)
        cls.private_key = os.path.join(cls.keys, "update-key.private")
        cls.base = "orvella-1.0.6+7-windows-x64"
        cls.setup_name = cls.base + "-setup.exe"
        cls.server = FeedServer(cls.setup_name)
        cls.build = cls.configured_build()
        cls.dist = os.path.join(cls.work, "dist")
        signing = {k: v for k, v in os.environ.items()
                   if not k.startswith("ORVELLA_")}
        signing.update(ORVELLA_UPDATE_SIGNING_KEY=cls.private_key,
                       ORVELLA_UPDATE_SIGNING_PASSWORD=PASSWORD)
        cls.packaged = run([os.path.join(ROOT, "scripts", "package.sh"),
                            "--from-build", cls.build, "--dist", cls.dist,
                            "--release-url", RELEASE_URL], env=signing).stdout
        with open(os.path.join(cls.build, "package-info.json")) as f:
            cls.info = json.load(f)
        shipped = os.path.join(cls.work, "shipped")
        with zipfile.ZipFile(os.path.join(cls.dist, cls.base + ".zip")) as z:
            z.extractall(shipped)
        cls.old_install = os.path.join(shipped, "orvella")
        # Beside the host's runs: the newer version, and the packaging
        # checks (one after the other: each installs from the build).
        cls.newer_pool = ThreadPoolExecutor(max_workers=1)
        cls.newer = cls.newer_pool.submit(cls.make_newer_version)
        cls.packaging_pool = ThreadPoolExecutor(max_workers=1)
        cls.verified = cls.packaging_pool.submit(cls.verify_release)
        cls.traced = cls.packaging_pool.submit(cls.traced_package)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.newer_pool.shutdown()
        cls.packaging_pool.shutdown()

    @classmethod
    def configured_build(cls):
        """The build with this server's feed and key, from the Windows
        build's objects."""
        build = os.path.join(cls.work, "build")
        options = [f"-D{name}={cache_value(ARGS.build, name)}" for name in
                   ("ORVELLA_ENGINE_DIR", "ORVELLA_APP_BUNDLE",
                    "ORVELLA_PLUGINS_DIR", "ORVELLA_PLUGIN_SOURCES")]
        deps = (cache_value(ARGS.build, "ORVELLA_DEPS_PREFIX") or
                os.path.join(ROOT, ".deps", "mingw"))
        url = f"http://127.0.0.1:{cls.server.port}/feed/update.json"
        run(["cmake", "--preset", "windows", "-S", ROOT, "-B", build,
             f"-DORVELLA_DEPS_PREFIX={deps}", "-DORVELLA_BUILD_TESTS=OFF",
             f"-DORVELLA_UPDATE_URL={url}",
             "-DORVELLA_UPDATE_PUBLIC_KEY="
             + os.path.join(cls.keys, "update-key.pub"), *options],
            cwd=ROOT, env={**os.environ, "SOURCE_DATE_EPOCH": cache_value(
                ARGS.build, "ORVELLA_SOURCE_DATE_EPOCH") or "1700000000"})
        compiled, failure = build_target(ARGS.build, build, "orvella",
                                         COMPILED_AGAIN)
        if failure:
            raise AssertionError(failure)
        return build

    @classmethod
    def make_newer_version(cls):
        """NEW's install folder and setup program."""
        cls.new_install = os.path.join(cls.work, "newer", "orvella")
        shutil.copytree(cls.old_install, cls.new_install)
        exe = os.path.join(cls.new_install, "orvella.exe")
        with open(exe, "rb") as f:
            patched = patch_version(f.read(), OLD, NEW)
        with open(exe, "wb") as f:
            f.write(patched)
        cls.new_info = os.path.join(cls.work, "newer", "package-info.json")
        with open(cls.new_info, "w") as f:
            json.dump({**cls.info, "product_version": NEW,
                       "version": "1.0.7+0"}, f)
        # Served under the name the feed gives.
        cls.new_setup = os.path.join(cls.work, "newer", cls.setup_name)
        package_py = os.path.join(ROOT, "packaging", "package.py")
        uninstaller = os.path.join(cls.work, "newer", "uninstall.exe")
        run([sys.executable, package_py, "uninstaller", cls.new_install,
             cls.new_info, uninstaller])
        run([sys.executable, package_py, "setup", cls.new_install,
             cls.new_info, cls.new_setup, "--uninstaller", uninstaller])
        with open(cls.new_setup, "rb") as f:
            cls.new_setup_bytes = f.read()

    def feed(self, version=NEW, published=None, days=30, app_id=APP_ID):
        """A feed for the newer setup program as the release writes it;
        with another version, publication or app id for the cases. (The
        newer version is made by then.)"""
        self.newer.result()
        info = {**self.info, "product_version": version, "app_id": app_id}
        published = int(time.time()) - 60 if published is None else published
        return update_feed.feed_bytes(info, self.new_setup, published, days)

    @classmethod
    def signed(cls, feed, keys=None):
        key = os.path.join(keys or cls.keys, "update-key.private")
        return sign_bytes(feed, key, cls.work)

    def setup_program_in(self, prefix):
        return os.path.join(prefix.local_app_data(), "Programs", "orvella")

    def app_folder(self, prefix):
        return os.path.join(prefix.local_app_data(), APP_ID)

    def staging(self, prefix):
        return os.path.join(self.app_folder(prefix), "updates")

    def earlier_folder(self, prefix, files):
        """The staging folder of builds before the app's own folder, with
        |files| ({name: text}), and the state file beside it; the path of
        each."""
        folder = os.path.join(prefix.local_app_data(), EARLIER_FOLDER)
        staging = os.path.join(folder, "updates")
        os.makedirs(staging)
        for name, text in files.items():
            with open(os.path.join(staging, name), "w") as f:
                f.write(text)
        state = os.path.join(folder, "update-state.txt")
        with open(state, "w") as f:
            f.write(f"failed {NEW}\n")
        return staging, state

    def uninstall_entry(self, prefix):
        """The setup program's uninstall entry in the private prefix's
        registry; empty when there is none."""
        return prefix.registry(KEY).get(
            KEY.replace("HKCU", "HKEY_CURRENT_USER"), {})

    def installed_version(self, prefix):
        """The version the setup program's uninstall entry records, as four
        numbers (ProductVersion; DisplayVersion has the text form)."""
        return self.uninstall_entry(prefix).get("ProductVersion")

    def installed_exe(self, prefix):
        return os.path.join(self.setup_program_in(prefix), "orvella.exe")

    def exe_path(self, prefix):
        user = os.path.basename(os.path.dirname(os.path.dirname(
            prefix.local_app_data())))
        return (f"C:\\users\\{user}\\AppData\\Local\\Programs\\orvella"
                "\\orvella.exe")

    # ---- the release side

    def test_feed_describes_the_setup_program_and_is_signed(self):
        lines = self.packaged.splitlines()
        self.assertEqual([line.split(":", 2)[1].strip() for line in lines],
                         ["build", "toolchain", "strip", "sign", "zip",
                          "symbols", "msi", "setup", "feed", "winget",
                          "scoop", "not for customers"], self.packaged)
        feed_path = os.path.join(self.dist, "update.json")
        with open(feed_path, "rb") as f:
            data = f.read()
        setup = os.path.join(self.dist, self.setup_name)
        with open(setup, "rb") as f:
            setup_bytes = f.read()
        date = self.info["source_date_epoch"]
        # Exact bytes: compact, sorted, a line end.
        self.assertEqual(data, (
            '{"app_id":"%s","architecture":"x64","expires":%d,'
            '"published":%d,"setup":{"path":"%s","sha256":"%s","size":%d},'
            '"version":"%s"}\n' % (
                APP_ID, date + 90 * 86400, date, self.setup_name,
                hashlib.sha256(setup_bytes).hexdigest(), len(setup_bytes),
                OLD)).encode())
        # The signature, read by openssl with the public key file.
        with open(os.path.join(self.dist, "update.json.sig"), "rb") as f:
            raw = f.read()
        self.assertEqual(len(raw), 64)
        der = os.path.join(self.work, "release-signature.der")
        with open(der, "wb") as f:
            f.write(update_feed.der_signature(raw))
        checked = subprocess.run(
            ["openssl", "dgst", "-sha256", "-verify",
             os.path.join(self.keys, "update-key.pub"), "-signature", der,
             feed_path], capture_output=True, text=True, timeout=60)
        self.assertEqual(checked.stdout.strip(), "Verified OK")
        other = subprocess.run(
            ["openssl", "dgst", "-sha256", "-verify",
             os.path.join(self.other_keys, "update-key.pub"), "-signature",
             der, feed_path], capture_output=True, text=True, timeout=60)
        self.assertNotEqual(other.returncode, 0)
        # The key the build embeds is that public key.
        with open(os.path.join(self.keys, "update-key.pub")) as f:
            self.assertEqual(update_feed.public_key_pem(
                self.info["update_public_key"]), f.read())
        # The private key is encrypted and the owner's alone; its password
        # is nowhere in the packaging's output.
        private = os.path.join(self.keys, "update-key.private")
        self.assertEqual(os.stat(private).st_mode & 0o777, 0o600)
        with open(private) as f:
            self.assertTrue(f.read().startswith(
                "-----BEGIN ENCRYPTED PRIVATE KEY-----"))
        self.assertNotIn(PASSWORD, self.packaged)

    def test_no_network_or_cryptography_library_is_imported(self):
        """The demo build has no update code and the configured one loads
        WinHTTP, CNG and advapi32 on its own thread: neither executable
        imports them, and both import the same libraries."""
        def imports(build):
            image = pefile.PE(os.path.join(build, "bin", "orvella.exe"),
                              fast_load=True)
            image.parse_data_directories(directories=[
                pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]])
            return {entry.dll.decode().lower()
                    for entry in image.DIRECTORY_ENTRY_IMPORT}

        demo, configured = imports(ARGS.build), imports(self.build)
        self.assertEqual(demo, configured)
        for library in ("winhttp.dll", "bcrypt.dll", "advapi32.dll",
                        "crypt32.dll", "ws2_32.dll"):
            self.assertNotIn(library, demo)
        with open(os.path.join(ARGS.build, "bin", "orvella.exe"), "rb") as f:
            self.assertNotIn(b"WinHttpOpen", f.read())

    @classmethod
    def traced_package(cls):
        """package.sh traced (bash -x, inherited through SHELLOPTS): its
        run and its dist folder."""
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("ORVELLA_")}
        env.update(ORVELLA_UPDATE_SIGNING_KEY=cls.private_key,
                   ORVELLA_UPDATE_SIGNING_PASSWORD=PASSWORD,
                   SHELLOPTS="xtrace")
        dist = os.path.join(cls.work, "dist-traced")
        shutil.rmtree(dist, ignore_errors=True)
        done = subprocess.run(
            ["bash", os.path.join(ROOT, "scripts", "package.sh"),
             "--from-build", cls.build, "--dist", dist],
            capture_output=True, text=True, timeout=600, env=env)
        return done, dist

    def test_update_password_stays_out_of_traces(self):
        """Traced (bash -x, inherited through SHELLOPTS), package.sh shows
        the key's password nowhere, and the feed is still signed."""
        done, dist = self.traced.result()
        self.assertEqual(done.returncode, 0, done.stderr[-3000:])
        self.assertIn("+ ", done.stderr)
        self.assertNotIn(PASSWORD, done.stdout + done.stderr)
        with open(os.path.join(dist, "update.json"), "rb") as a, \
                open(os.path.join(self.dist, "update.json"), "rb") as b:
            self.assertEqual(a.read(), b.read())
        self.assertTrue(os.path.isfile(os.path.join(dist, "update.json.sig")))

    def test_winget_and_scoop_manifests(self):
        winget = os.path.join(self.dist, "winget")
        identifier = "orvella.orvella"
        self.assertEqual(sorted(os.listdir(winget)), sorted(
            [f"{identifier}.yaml", f"{identifier}.installer.yaml",
             f"{identifier}.locale.en-US.yaml"]))

        def load(name):
            with open(os.path.join(winget, name)) as f:
                return yaml.safe_load(f)

        if not os.path.isdir(WINGET_SCHEMAS):
            self.skipTest(f"winget's schemas are not at {WINGET_SCHEMAS} "
                          "(shared/winget-schemas beside the checkout)")

        def schema(name):
            with open(os.path.join(WINGET_SCHEMAS,
                                   f"manifest.{name}.1.10.0.json")) as f:
                return json.load(f)

        installer = load(f"{identifier}.installer.yaml")
        jsonschema.validate(installer, schema("installer"))
        locale = load(f"{identifier}.locale.en-US.yaml")
        jsonschema.validate(locale, schema("defaultLocale"))
        # No version schema is among the published ones here: its five
        # members, as winget's documentation gives them.
        self.assertEqual(load(f"{identifier}.yaml"), {
            "PackageIdentifier": identifier, "PackageVersion": OLD,
            "DefaultLocale": "en-US", "ManifestType": "version",
            "ManifestVersion": "1.10.0"})

        setup = os.path.join(self.dist, self.setup_name)
        msi = os.path.join(self.dist, self.base + ".msi")
        properties = dict(
            line.split("\t", 1) for line in run(
                ["msiinfo", "export", msi, "Property"]).stdout.splitlines()
            if "\t" in line)
        nullsoft, wix = installer["Installers"]
        self.assertEqual(nullsoft, {
            "Architecture": "x64", "InstallerType": "nullsoft",
            "Scope": "user",
            "InstallerUrl": f"{RELEASE_URL}/{self.setup_name}",
            "InstallerSha256": file_sha256(setup).upper(),
            "InstallerSwitches": {"Silent": "/S", "SilentWithProgress": "/S"},
            "ExpectedReturnCodes": [
                {"InstallerReturnCode": 2, "ReturnResponse": "fileInUse"},
                {"InstallerReturnCode": 3, "ReturnResponse": "packageInUse"},
                {"InstallerReturnCode": 4, "ReturnResponse": "downgrade"}],
            "UpgradeBehavior": "install", "ProductCode": APP_ID})
        self.assertEqual(wix, {
            "Architecture": "x64", "InstallerType": "wix",
            "Scope": "machine",
            "InstallerUrl": f"{RELEASE_URL}/{self.base}.msi",
            "InstallerSha256": file_sha256(msi).upper(),
            "UpgradeBehavior": "install",
            "ProductCode": properties["ProductCode"],
            "AppsAndFeaturesEntries": [
                {"UpgradeCode": properties["UpgradeCode"]}]})
        self.assertEqual(properties["UpgradeCode"],
                         "{" + self.info["upgrade_code"] + "}"
                         if properties["UpgradeCode"].startswith("{")
                         else self.info["upgrade_code"])
        self.assertEqual(locale["Publisher"], "orvella")
        self.assertEqual(locale["PackageName"], "orvella")

        with open(os.path.join(self.dist, "orvella.json")) as f:
            scoop = json.load(f)
        archive = os.path.join(self.dist, self.base + ".zip")
        self.assertEqual(scoop["version"], OLD)
        self.assertEqual(scoop["architecture"], {"64bit": {
            "url": f"{RELEASE_URL}/{self.base}.zip",
            "hash": file_sha256(archive)}})
        self.assertEqual(scoop["extract_dir"], "orvella")
        self.assertEqual(scoop["bin"], "orvella.exe")
        with zipfile.ZipFile(archive) as z:
            self.assertIn("orvella/orvella.exe", z.namelist())

    # ---- the host

    def test_copies_that_do_not_update_fetch_nothing(self):
        """A ZIP copy and an MSI install never update, nor the per-user
        install with the off switch or a policy: each says why, once, and
        fetches nothing; none of them touches the staging folder of earlier
        builds, not even one that holds the updater's files alone. The
        copies that need no policy run side by side."""
        with ServedPrefix(os.path.join(self.work, "prefix-off")) as prefix:
            setup = os.path.join(self.dist, self.setup_name)
            self.assertEqual(prefix.wine(wine_host.windows_path(setup),
                                         "/S").returncode, 0)
            msi = os.path.join(self.dist, self.base + ".msi")
            code, log = prefix.msiexec(
                "/i", wine_host.windows_path(msi),
                log=os.path.join(self.work, "msi.log"))
            self.assertEqual(code, 0, log[-2000:])
            prefix.settle()
            zip_copy = prefix.unix_path("C:\My Apps\orvella")
            shutil.copytree(self.old_install, zip_copy)
            earlier, _ = self.earlier_folder(
                prefix, {"setup-1.0.6.0.exe": "earlier"})
            policy = "Software\\Policies\\orvella\\orvella"
            not_installed = ("this copy ({}) was not installed by the "
                             "per-user setup program; its updates are left "
                             "to whoever installed it")
            # (name, executable, environment, pattern), in groups that run
            # side by side, each with its policy root.
            groups = [
                (None, [
                    ("a ZIP copy", "C:\\My Apps\\orvella\\orvella.exe", {},
                     not_installed.format("C:\\My Apps\\orvella")),
                    ("an MSI install",
                     "C:\\Program Files\\orvella\\orvella.exe", {},
                     not_installed.format("C:\\Program Files\\orvella")),
                    ("ORVELLA_UPDATES=0", self.exe_path(prefix),
                     {"ORVELLA_UPDATES": "0"},
                     "Updater: off (ORVELLA_UPDATES is 0)."),
                ]),
                ("HKCU", [
                    ("the user's policy", self.exe_path(prefix), {},
                     f"Updater: off by policy (HKCU\\{policy}, Updates = 0)."),
                ]),
                ("HKLM", [
                    ("the machine's policy", self.exe_path(prefix), {},
                     f"Updater: off by policy (HKLM\\{policy}, Updates = 0)."),
                ]),
            ]
            for root, runs in groups:
                with self.subTest(copies=[name for name, _, _, _ in runs]):
                    key = f"{root}\\Software\\Policies\\orvella\\orvella"
                    if root:
                        prefix.wine("reg", "add", key, "/v", "Updates",
                                    "/t", "REG_DWORD", "/d", "0", "/f")
                    requests = len(self.server.feed_requests())
                    hosts = [HostRun(prefix, exe, os.path.join(
                        self.work, "run-" + re.sub(r"\W+", "-", name)),
                        env=env) for name, exe, env, _ in runs]
                    lines = []
                    try:
                        for host, (_, _, _, pattern) in zip(hosts, runs):
                            lines.append(host.wait_for(re.escape(pattern)))
                    finally:
                        codes = HostRun.close_all(hosts)
                    for host, code in zip(hosts, codes):
                        self.assertEqual(code, 0, host.text())
                    if root:
                        prefix.wine("reg", "delete", key, "/f")
                    self.assertEqual(
                        len(self.server.feed_requests()), requests)
                    for host, line, (name, _, _, _) in zip(hosts, lines,
                                                           runs):
                        self.assertEqual(host.text().count("Updater:"), 1,
                                         host.text())
                        print(f"{name}: {line}", file=sys.stderr)
            self.assertEqual(self.installed_version(prefix), OLD)
            self.assertEqual(file_tree(earlier),
                             {"setup-1.0.6.0.exe": b"earlier"})
            shutil.rmtree(os.path.dirname(earlier))
            self.check_close_during_download(prefix)
            self.check_failed_install(prefix)

    def check_close_during_download(self, prefix):
        """Closed while the download stalls: the host ends at once (its
        check thread cancelled), installs nothing and leaves no file. The
        staging folder of earlier builds, which holds a file the updater
        did not write, is left as it is."""
        files = {"setup-1.0.6.0.exe": "earlier", "notes.txt": "the user's"}
        earlier, state = self.earlier_folder(prefix, files)
        good = self.feed()
        self.server.serve([{"feed": good, "signature": self.signed(good),
                            "setup": self.new_setup_bytes,
                            "answer": "stall"}])
        host = HostRun(prefix, self.exe_path(prefix),
                       os.path.join(self.work, "run-stalled"))
        left = host.wait_for(r"left the staging folder of earlier builds")
        self.assertIn(f"\\{EARLIER_FOLDER}\\updates holds notes.txt, which "
                      "the updater did not put there", left)
        host.wait_for(r"version 1\.0\.7\.0 is available; downloading it")
        started = time.monotonic()
        self.assertEqual(host.close(), 0, host.text())
        print(f"closed during a download: ended after "
              f"{time.monotonic() - started:.1f} s", file=sys.stderr)
        self.assertNotIn("installing", host.text())
        self.assertEqual(self.installed_version(prefix), OLD)
        self.assertEqual(os.listdir(self.staging(prefix)), [])
        self.assertEqual(file_tree(earlier), {
            name: text.encode() for name, text in files.items()})
        self.assertTrue(os.path.isfile(state))
        print(f"an earlier staging folder not the updater's alone: {left}",
              file=sys.stderr)
        shutil.rmtree(os.path.dirname(earlier))

    def check_failed_install(self, prefix):
        """A setup program that cannot replace a file fails and leaves the
        installed version; the next run says so and does not try that
        version again."""
        locked = os.path.join(self.setup_program_in(prefix), "data", "app.so")
        if subprocess.run(["chattr", "+i", locked],
                          capture_output=True).returncode != 0:
            print("failed install: skipped, no immutable files here",
                  file=sys.stderr)
            return
        try:
            good = self.feed()
            self.server.serve([{"feed": good,
                                "signature": self.signed(good),
                                "setup": self.new_setup_bytes}])
            host = HostRun(prefix, self.exe_path(prefix),
                           os.path.join(self.work, "run-failing"))
            host.wait_for(r"version 1\.0\.7\.0 downloaded and checked")
            self.assertEqual(host.close(), 0, host.text())
            host.wait_for(r"installing version 1\.0\.7\.0")
            self.assertEqual(self.installed_version(prefix), OLD)
            host = HostRun(prefix, self.exe_path(prefix),
                           os.path.join(self.work, "run-after-failure"))
            failed = host.wait_for(r"version 1\.0\.7\.0 did not install")
            refused = host.wait_for(r"version 1\.0\.7\.0 failed to install "
                                    r"before; waiting for a newer one")
            self.assertEqual(host.close(), 0, host.text())
            self.assertEqual(self.installed_version(prefix), OLD)
            # Remembered in the app's own folder.
            with open(os.path.join(self.app_folder(prefix),
                                   "update-state.txt")) as f:
                self.assertEqual(f.read(), f"failed {NEW}\n")
            print(f"a failed install, the next run: {failed}\n  {refused}",
                  file=sys.stderr)
        finally:
            subprocess.run(["chattr", "-i", locked], check=True)

    @classmethod
    def verify_release(cls):
        """verify-release.sh's runs on the release and on the release with
        its feed signed by another key."""
        verify = os.path.join(ROOT, "scripts", "verify-release.sh")
        genuine = subprocess.run([verify, "--from-build", cls.build, cls.dist],
                                 capture_output=True, text=True, timeout=600)
        tampered = os.path.join(cls.work, "tampered-release")
        shutil.rmtree(tampered, ignore_errors=True)
        shutil.copytree(cls.dist, tampered)
        with open(os.path.join(tampered, "update.json"), "rb") as f:
            other = cls.signed(f.read(), cls.other_keys)
        with open(os.path.join(tampered, "update.json.sig"), "wb") as f:
            f.write(other)
        altered = subprocess.run([verify, "--from-build", cls.build, tampered],
                                 capture_output=True, text=True, timeout=600)
        return genuine, altered

    def test_verify_release_checks_the_feed(self):
        """scripts/verify-release.sh compares the feed and keeps its
        signature only when it is one of the rebuilt feed by the build's
        key."""
        done, altered = self.verified.result()
        lines = done.stdout.splitlines()
        self.assertIn("same update.json", lines, done.stdout + done.stderr)
        self.assertIn("same update.json.sig", lines)
        self.assertEqual(lines[-1], "reproduced")
        done = altered
        lines = done.stdout.splitlines()
        self.assertIn("same update.json", lines, done.stdout + done.stderr)
        self.assertIn("differs update.json.sig: not made by the rebuild",
                      lines)
        self.assertEqual(lines[-1], "not reproduced")

    def test_refused_cases_then_the_update(self):
        """The refused cases, one a check, then the update; the staging
        folder of earlier builds, which holds the updater's files alone, is
        removed, and the earlier state file beside it stays."""
        with ServedPrefix(os.path.join(self.work, "prefix")) as prefix:
            setup = os.path.join(self.dist, self.setup_name)
            done = prefix.wine(wine_host.windows_path(setup), "/S")
            self.assertEqual(done.returncode, 0)
            prefix.settle()
            self.assertEqual(self.installed_version(prefix), OLD)
            before = file_tree(self.setup_program_in(prefix))
            earlier, earlier_state = self.earlier_folder(prefix, {
                "setup-1.0.6.0.exe": "earlier",
                "setup-1.0.7.0.exe.partial": "interrupted"})

            good = self.feed()
            planted = os.path.join(self.staging(prefix), "version.dll")

            def plant():
                os.makedirs(os.path.dirname(planted), exist_ok=True)
                with open(planted, "w") as f:
                    f.write("planted beside the download")

            def unplant():
                if os.path.exists(planted):
                    os.remove(planted)

            flipped_setup = bytearray(self.new_setup_bytes)
            flipped_setup[len(flipped_setup) // 2] ^= 0x01
            flipped_feed = bytearray(good)
            flipped_feed[good.index(b"1.0.7.0")] = ord("9")
            signature = self.signed(good)
            flipped_signature = bytearray(signature)
            flipped_signature[10] ^= 0x01
            older = self.feed(version=OLDER)
            expired = self.feed(published=int(time.time()) - 40 * 86400)
            other_app = self.feed(app_id="orvella-another-app")
            cases = [
                ("a flipped byte in the setup program",
                 {"feed": good, "signature": signature,
                  "setup": bytes(flipped_setup)},
                 r"refused the download of version 1\.0\.7\.0 .*SHA-256 "
                 r"differs"),
                ("a flipped byte in the feed",
                 {"feed": bytes(flipped_feed), "signature": signature},
                 r"refused the feed: the signature does not match"),
                ("a flipped byte in the signature",
                 {"feed": good, "signature": bytes(flipped_signature)},
                 r"refused the feed: the signature does not match"),
                ("a feed signed with another key",
                 {"feed": good,
                  "signature": self.signed(good, self.other_keys)},
                 r"refused the feed: the signature does not match"),
                ("an older version's genuine feed",
                 {"feed": older, "signature": self.signed(older)},
                 r"up to date: the feed's version 1\.0\.5\.0 is not newer "
                 r"than 1\.0\.6\.7"),
                ("an expired feed",
                 {"feed": expired, "signature": self.signed(expired)},
                 r"refused the feed: the feed expired"),
                ("another app id",
                 {"feed": other_app, "signature": self.signed(other_app)},
                 r"refused the feed: the feed is for another app "
                 r"\(orvella-another-app\)"),
                ("a file planted in the staging folder",
                 {"feed": good, "signature": signature,
                  "setup": self.new_setup_bytes, "before": plant},
                 r"version 1\.0\.7\.0 not staged: .*holds version\.dll, "
                 r"which the updater did not put there"),
                ("a slow server",
                 {"feed": good, "signature": signature, "answer": "slow",
                  "before": unplant},
                 r"the feed could not be fetched from .*: (the request "
                 rf"failed \(error 12002\)|not received within {HOST_TIMEOUT} "
                 r"s)"),
                ("a server answering 500",
                 {"feed": good, "signature": signature, "answer": "500"},
                 r"the feed could not be fetched from .*: the server "
                 r"answered 500"),
                ("an endless body",
                 {"feed": good, "signature": signature, "answer": "endless"},
                 r"the feed could not be fetched from .*: the answer is "
                 r"longer than 65536 bytes"),
                ("the genuine newer version",
                 {"feed": good, "signature": signature,
                  "setup": self.new_setup_bytes},
                 r"version 1\.0\.7\.0 downloaded and checked"),
            ]
            self.server.serve([case for _, case, _ in cases])
            host = HostRun(prefix, self.exe_path(prefix),
                           os.path.join(self.work, "run-old"))
            transcript = []
            try:
                removed = host.wait_for(
                    r"removed the staging folder of earlier builds")
                self.assertIn(f"\\{EARLIER_FOLDER}\\updates)", removed)
                transcript.append(f"an earlier staging folder: {removed}")
                for name, _, pattern in cases:
                    line = host.wait_for(pattern)
                    transcript.append(f"{name}: {line}")
                    if name != cases[-1][0]:
                        self.assertEqual(
                            file_tree(self.setup_program_in(prefix)), before,
                            name)
                        self.assertEqual(self.installed_version(prefix), OLD)
            finally:
                code = host.close()
            self.assertEqual(code, 0, host.text())
            installing = host.wait_for(r"installing version 1\.0\.7\.0")
            self.assertIn(f"\\{APP_ID}\\updates\\setup-1.0.7.0.exe)",
                          installing)
            transcript.append("closed: " + installing)
            self.assertFalse(os.path.exists(earlier))
            with open(earlier_state) as f:
                self.assertEqual(f.read(), f"failed {NEW}\n")
            print("\n".join(["", f"installed before: {OLD}"] + transcript),
                  file=sys.stderr)

            # The new version, whole, and its uninstall entry.
            self.assertEqual(self.installed_version(prefix), NEW)
            entry = self.uninstall_entry(prefix)
            self.assertEqual(entry.get("DisplayVersion"), "1.0.7+0")
            installed = file_tree(self.setup_program_in(prefix))
            expected = file_tree(self.new_install)
            for name, content in expected.items():
                self.assertTrue(installed.get(name) == content, name)
            print(f"installed after: {self.installed_version(prefix)}",
                  file=sys.stderr)
            # Nothing but what the host's requests needed went out: the
            # version and architecture, in the user agent.
            with self.server.lock:
                headers = [h for _, h in self.server.requests]
            for sent in headers:
                self.assertEqual(sent.get("User-Agent"),
                                 "orvella/1.0.6.7 (Windows; x64)")
                self.assertLessEqual(
                    set(sent), {"Host", "User-Agent", "Connection",
                                "Cache-Control", "Pragma"}, sent)

            # The new version finds nothing newer: no reinstall loop.
            self.server.serve([{"feed": good, "signature": signature,
                                "setup": self.new_setup_bytes}])
            host = HostRun(prefix, self.exe_path(prefix),
                           os.path.join(self.work, "run-new"))
            line = host.wait_for(r"up to date: the feed's version 1\.0\.7\.0 "
                                 r"is not newer than 1\.0\.7\.0")
            self.assertEqual(host.close(), 0)
            print(f"the new version's run: {line}", file=sys.stderr)

            # The server down: nothing changes.
            self.server.stop()
            host = HostRun(prefix, self.exe_path(prefix),
                           os.path.join(self.work, "run-down"))
            line = host.wait_for(r"the feed could not be fetched from .*"
                                 r"\(error 120(29|02)\)")
            self.assertEqual(host.close(), 0)
            self.assertEqual(self.installed_version(prefix), NEW)
            print(f"the server down: {line}", file=sys.stderr)


def main():
    global ARGS
    ARGS = test_main.options("--build", "--work")
    test_main.run()


if __name__ == "__main__":
    main()
