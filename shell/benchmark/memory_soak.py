#!/usr/bin/env python3
"""Memory soak of the host under Wine: resident memory over a long session.

Runs orvella.exe once with a stand-in engine script of REQUESTS channel
requests that must leave nothing behind, the mix of a long session: in every
ten, five malformed initializeApp (one of each form: undecodable, list too
short, options of the wrong kind, null app name, record of the wrong class),
three initializeCore and two delete of an app that does not exist; no app is
ever created. While it runs, the host process's resident memory (VmRSS) is
sampled with the number of requests answered so far (the transcript's reply
lines). It prints the resident memory after each quarter of the requests
and at the end, the peak (VmHWM), and the growth from the first quarter to
the end, in total and per request, with its ratio to the first quarter's
figure (the reference of the same run). Goal: the end within about 1 MB of
the first quarter.

Usage: memory_soak.py BIN_DIR [REQUESTS]   (DISPLAY and WINEPREFIX set)
"""
import os
import subprocess
import sys
import tempfile
import time

GOAL_MB = 1.0
SAMPLE_SECONDS = 0.1
TIMEOUT_SECONDS = 1800

INITIALIZE_APP = "dev.flutter.pigeon.FirebaseCoreHostApi.initializeApp"
INITIALIZE_CORE = "dev.flutter.pigeon.FirebaseCoreHostApi.initializeCore"
DELETE = "dev.flutter.pigeon.FirebaseAppHostApi.delete"

# The requests in their order within every ten, in the standard message
# format written out by hand ("-": a null message).
MIX = [
    (INITIALIZE_APP, "0c02070161" "80"),                  # undecodable
    (INITIALIZE_APP, "0c01070161"),                       # list too short
    (INITIALIZE_APP, "0c02070161" "070162"),              # wrong kind
    (INITIALIZE_APP, "0c020000"),                         # null app name
    (INITIALIZE_APP, "0c02070161" "810c00"),              # wrong class
    (INITIALIZE_CORE, "-"),
    (INITIALIZE_CORE, "-"),
    (INITIALIZE_CORE, "-"),
    (DELETE, "0c0107066e6f626f6479"),                     # ["nobody"]
    (DELETE, "0c0107066e6f626f6479"),
]


def write_script(path, requests):
    with open(path, "w") as script:
        for i in range(requests):
            channel, hex_bytes = MIX[i % len(MIX)]
            script.write(f"send {channel} {hex_bytes}\n")
        # Room for the last samples before the window closes.
        script.write("wait 1500\nclose\n")


def wine_env(script, transcript):
    env = dict(os.environ)
    env.setdefault("WINEDEBUG", "-all")
    env.setdefault("WINEARCH", "win64")
    env.setdefault("WINEDLLOVERRIDES", "mscoree,mshtml=;winemenubuilder.exe=d")
    env["ORVELLA_ENGINE_SCRIPT"] = script
    env["ORVELLA_ENGINE_TRANSCRIPT"] = transcript
    return env


def host_pid(prefix):
    """The pid of the orvella.exe process running in |prefix|, or None."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                cmdline = f.read()
            if b"orvella.exe" not in cmdline:
                continue
            with open(f"/proc/{entry}/environ", "rb") as f:
                environ = f.read().split(b"\0")
        except OSError:
            continue
        if f"WINEPREFIX={prefix}".encode() in environ:
            return int(entry)
    return None


def memory_kb(pid):
    """(VmRSS, VmHWM) in KiB, or None once the process is gone."""
    try:
        with open(f"/proc/{pid}/status") as f:
            fields = dict(line.split(":", 1) for line in f if ":" in line)
        return (int(fields["VmRSS"].split()[0]),
                int(fields["VmHWM"].split()[0]))
    except (OSError, KeyError, ValueError):
        return None


class AnswerCounter:
    """Counts the transcript's reply lines as the host writes them."""

    def __init__(self, path):
        self.path = path
        self.offset = 0
        self.count = 0
        self.partial = b""

    def update(self):
        try:
            with open(self.path, "rb") as f:
                f.seek(self.offset)
                data = f.read()
        except OSError:
            return self.count
        self.offset += len(data)
        lines = (self.partial + data).split(b"\n")
        self.partial = lines.pop()
        self.count += sum(1 for line in lines
                          if line.startswith((b"reply ", b"noreply ")))
        return self.count


def soak(bin_dir, requests):
    prefix = os.environ["WINEPREFIX"]
    with tempfile.TemporaryDirectory(prefix="orvella-soak-") as work:
        script = os.path.join(work, "script.txt")
        transcript = os.path.join(work, "transcript.txt")
        write_script(script, requests)
        env = wine_env(script, transcript)
        host = subprocess.Popen(
            ["wine", os.path.join(bin_dir, "orvella.exe")], env=env,
            cwd=bin_dir, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        counter = AnswerCounter(transcript)
        samples = []  # (seconds, answered, rss_kb)
        peak_kb = 0
        pid = None
        start = time.monotonic()
        while host.poll() is None:
            if time.monotonic() - start > TIMEOUT_SECONDS:
                host.kill()
                raise RuntimeError(f"the host ran past {TIMEOUT_SECONDS} s")
            pid = pid or host_pid(prefix)
            memory = memory_kb(pid) if pid else None
            answered = counter.update()
            if memory:
                samples.append((time.monotonic() - start, answered,
                                memory[0]))
                peak_kb = max(peak_kb, memory[1])
            time.sleep(SAMPLE_SECONDS)
        answered = counter.update()
        if host.returncode != 0:
            raise RuntimeError(f"the host exited with {host.returncode}")
    if answered != requests:
        raise RuntimeError(f"{answered} of {requests} requests were answered")
    return samples, peak_kb


def first_at(samples, answered):
    """The first sample taken once |answered| requests had their reply."""
    for sample in samples:
        if sample[1] >= answered:
            return sample
    raise RuntimeError(f"no sample after {answered} requests")


def main(argv):
    if len(argv) >= 2 and argv[1] in ("-h", "--help"):
        print(__doc__.strip())
        return 0
    usage = "usage: memory_soak.py BIN_DIR [REQUESTS]"
    if len(argv) not in (2, 3):
        print(usage, file=sys.stderr)
        return 2
    options = [arg for arg in argv[1:] if arg.startswith("-")]
    if options:
        print(f"memory_soak.py: unknown option {options[0]}\n{usage}",
              file=sys.stderr)
        return 2
    bin_dir = os.path.abspath(argv[1])
    requests = int(argv[2]) if len(argv) > 2 and argv[2].isdigit() else 0
    if len(argv) == 2:
        requests = 40000
    if requests < 4:
        print(f"memory_soak.py: REQUESTS must be a whole number of at least "
              f"4\n{usage}", file=sys.stderr)
        return 2
    samples, peak_kb = soak(bin_dir, requests)

    print(f"host under Wine, {requests} requests (mix 5:3:2), resident "
          f"memory sampled every {SAMPLE_SECONDS} s")
    print(f"{'requests answered':>18} {'seconds':>8} {'RSS MB':>8}")
    marks = [requests * k // 4 for k in (1, 2, 3)]
    for mark in marks:
        seconds, answered, rss = first_at(samples, mark)
        print(f"{mark:>18} {seconds:>8.1f} {rss / 1024:>8.1f}")
    quarter_rss = first_at(samples, marks[0])[2]
    # The last request answered; later samples see the window close.
    end_seconds, _, end_rss = first_at(samples, requests)
    print(f"{'end':>18} {end_seconds:>8.1f} {end_rss / 1024:>8.1f}")
    print(f"peak resident memory (VmHWM): {peak_kb / 1024:.1f} MB")
    grown_kb = end_rss - quarter_rss
    per_request = grown_kb * 1024 / (requests - marks[0])
    verdict = "within" if abs(grown_kb) / 1024 <= GOAL_MB else "past"
    print(f"end - first quarter: {grown_kb / 1024:+.2f} MB "
          f"({grown_kb:+d} KiB; {per_request:+.1f} bytes per request after "
          f"the first quarter; end / first quarter "
          f"{end_rss / quarter_rss:.3f}x), {verdict} the goal of "
          f"{GOAL_MB:.0f} MB")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
