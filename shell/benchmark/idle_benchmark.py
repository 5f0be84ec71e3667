#!/usr/bin/env python3
"""Idle benchmark of the host under Wine and Xvfb: what the app costs while
it sits with its window shown and nothing to do.

Runs two programs in turn, ROUNDS times each, alternating which goes first:
  host     orvella.exe, with a stand-in engine script that only waits a
           moment (its ticks then stop), left open;
  minimal  orvella_minimal_window.exe --stay: the least a shown window
           costs, left open.
Each run waits for the program's "shown" report, lets it settle for
SETTLE_S seconds (the host starts its crash watcher once shown), then
measures SECONDS seconds of idleness and ends the program (SIGKILL, as a
machine's shutdown ends it; every process it started must end with it).
Measured, from /proc, over those seconds:
  app cpu      CPU time of every process of the app: each process whose
               program is a file of BIN_DIR (the host, its crash watcher,
               any helper of the app's folder), all their threads
               (schedstat, in nanoseconds);
  app wake-ups context switches of those threads, voluntary and not: how
               often the app's threads left the CPU, each a wake-up later;
  server cpu, server wake-ups
               the same of the Wine server of the benchmark's prefix, which
               serves the app's window, message and wait calls (on Windows
               the kernel's share);
and it prints each round, then the medians of both programs side by side
with the host's ratios to the minimal window's (app and server together):
figures of this run, on this machine. Processes are counted when they run
at both ends of the measured span; a thread that ends within it takes its
counts with it.

Usage: idle_benchmark.py BIN_DIR [SECONDS [ROUNDS]]   (DISPLAY and
       WINEPREFIX set; defaults 30 and 3)
"""
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time

from startup_benchmark import describe_cpus, wine_env

DEFAULT_SECONDS = 30
DEFAULT_ROUNDS = 3
SETTLE_S = 2.0
# Bounds on waiting for a program to show its window and for its processes
# to end: a program that takes longer is reported as failed.
SHOWN_BOUND_S = 60
END_BOUND_S = 60
PROGRAMS = ("host", "minimal")
FIGURES = (("app_cpu", "app cpu (ms)"), ("app_wakeups", "app wake-ups"),
           ("server_cpu", "server cpu (ms)"),
           ("server_wakeups", "server wake-ups"))


def read(path, mode="r"):
    try:
        with open(path, mode) as f:
            return f.read()
    except OSError:
        return None


def in_prefix(pid, prefix):
    environ = read(f"/proc/{pid}/environ", "rb")
    return environ is not None and (
        b"WINEPREFIX=" + prefix.encode()) in environ.split(b"\0")


def program_of(pid):
    """The file name of the Windows program a Wine process runs, in lower
    case, or the unix program's name; None when the process is gone."""
    command = read(f"/proc/{pid}/cmdline", "rb")
    if not command:
        return None
    first = command.split(b"\0")[0].decode("utf-8", "replace").strip('"')
    return first.replace("\\", "/").rsplit("/", 1)[-1].lower()


def processes(prefix, names):
    """{pid: program} of the processes of |prefix| running one of |names|
    (lower-case file names, or a function that tells them)."""
    wanted = names if callable(names) else names.__contains__
    found = {}
    for pid in filter(str.isdigit, os.listdir("/proc")):
        program = program_of(pid)
        if program and wanted(program) and in_prefix(pid, prefix):
            found[int(pid)] = program
    return found


def usage(pid):
    """(CPU nanoseconds, context switches) of all threads of |pid|; None
    when it is gone."""
    cpu = switches = 0
    try:
        threads = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return None
    for tid in threads:
        schedstat = read(f"/proc/{pid}/task/{tid}/schedstat")
        status = read(f"/proc/{pid}/task/{tid}/status")
        if schedstat is None or status is None:
            continue
        cpu += int(schedstat.split()[0])
        for line in status.splitlines():
            if line.startswith(("voluntary_ctxt_switches",
                                "nonvoluntary_ctxt_switches")):
                switches += int(line.split()[1])
    return cpu, switches


def snapshot(pids):
    return {pid: usage(pid) for pid in pids}


def spent(before, after):
    """(CPU ms, switches) between two snapshots, over the processes that
    ran at both."""
    cpu = switches = 0
    for pid, start in before.items():
        end = after.get(pid)
        if start is None or end is None:
            continue
        cpu += end[0] - start[0]
        switches += end[1] - start[1]
    return cpu / 1e6, switches


class Bench:
    def __init__(self, bin_dir, seconds, work):
        self.bin_dir = bin_dir
        self.seconds = seconds
        self.work = work
        self.prefix = os.environ["WINEPREFIX"]
        self.names = {name.lower() for name in os.listdir(bin_dir)
                      if name.lower().endswith(".exe")}
        server = processes(self.prefix,
                           lambda name: name.startswith("wineserver"))
        if len(server) != 1:
            raise RuntimeError(f"{len(server)} Wine servers run in "
                               f"{self.prefix}")
        self.server = next(iter(server))

    def start(self, name):
        output = os.path.join(self.work, f"{name}.txt")
        env = wine_env()
        if name == "host":
            script = os.path.join(self.work, "idle.txt")
            with open(script, "w") as f:
                f.write("wait 200\n")
            env["ORVELLA_ENGINE_SCRIPT"] = script
            env.pop("ORVELLA_ENGINE_TRANSCRIPT", None)
            command = ["wine", os.path.join(self.bin_dir, "orvella.exe")]
        else:
            command = ["wine", os.path.join(self.bin_dir,
                                            "orvella_minimal_window.exe"),
                       "--stay"]
        with open(output, "wb") as stdout:
            program = subprocess.Popen(command, env=env, cwd=self.work,
                                       stdout=stdout,
                                       stderr=subprocess.DEVNULL)
        return program, output

    def measure(self, name):
        program, output = self.start(name)
        try:
            deadline = time.monotonic() + SHOWN_BOUND_S
            while "shown " not in (read(output) or ""):
                if program.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError(f"{name} showed no window")
                time.sleep(0.05)
            time.sleep(SETTLE_S)
            app = processes(self.prefix, self.names)
            before = snapshot([*app, self.server])
            time.sleep(self.seconds)
            after = snapshot([*app, self.server])
        finally:
            program.send_signal(signal.SIGKILL)
            program.wait()
        self.wait_for_the_end(name)
        app_cpu, app_wakeups = spent(
            {pid: before[pid] for pid in app}, after)
        server_cpu, server_wakeups = spent(
            {self.server: before[self.server]}, after)
        return {"app_cpu": app_cpu, "app_wakeups": app_wakeups,
                "server_cpu": server_cpu, "server_wakeups": server_wakeups,
                "programs": sorted(app.values())}

    def wait_for_the_end(self, name):
        deadline = time.monotonic() + END_BOUND_S
        while processes(self.prefix, self.names):
            if time.monotonic() > deadline:
                left = sorted(processes(self.prefix, self.names).values())
                raise RuntimeError(f"{name} left {', '.join(left)} running")
            time.sleep(0.05)


def ratio(host, minimal):
    return f"{host / minimal:.2f}x" if minimal > 0 else "-"


def report(samples, seconds, rounds):
    lines = ["", f"median over {rounds} rounds of {seconds} s idle "
             f"{'host':>12}{'minimal':>12}{'host/minimal':>14}"]
    medians = {name: {key: statistics.median(s[key] for s in samples[name])
                      for key, _ in FIGURES} for name in PROGRAMS}
    for key, label in FIGURES:
        host, minimal = medians["host"][key], medians["minimal"][key]
        lines.append(f"  {label:<40}{host:12.1f}{minimal:12.1f}"
                     f"{ratio(host, minimal):>14}")
    host_cpu = medians["host"]["app_cpu"] + medians["host"]["server_cpu"]
    minimal_cpu = (medians["minimal"]["app_cpu"] +
                   medians["minimal"]["server_cpu"])
    host_wakeups = (medians["host"]["app_wakeups"] +
                    medians["host"]["server_wakeups"])
    minimal_wakeups = (medians["minimal"]["app_wakeups"] +
                       medians["minimal"]["server_wakeups"])
    lines.append(f"  {'app and server: cpu (ms)':<40}{host_cpu:12.1f}"
                 f"{minimal_cpu:12.1f}{ratio(host_cpu, minimal_cpu):>14}")
    lines.append(f"  {'app and server: wake-ups':<40}{host_wakeups:12.1f}"
                 f"{minimal_wakeups:12.1f}"
                 f"{ratio(host_wakeups, minimal_wakeups):>14}")
    lines.append(f"  {'per second: cpu (ms), wake-ups':<40}"
                 f"{host_cpu / seconds:7.2f}{host_wakeups / seconds:5.1f}"
                 f"{minimal_cpu / seconds:7.2f}"
                 f"{minimal_wakeups / seconds:5.1f}")
    return lines


def main():
    if len(sys.argv) not in (2, 3, 4) or sys.argv[1] in ("-h", "--help"):
        print(__doc__)
        return 0 if len(sys.argv) == 2 else 2
    bin_dir = os.path.abspath(sys.argv[1])
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else DEFAULT_SECONDS
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else DEFAULT_ROUNDS
    print(describe_cpus(os.sched_getaffinity(0)))
    print(f"idle: {rounds} rounds of {seconds:g} s each, {SETTLE_S:g} s after "
          "the window is shown")
    samples = {name: [] for name in PROGRAMS}
    with tempfile.TemporaryDirectory(prefix="orvella-idle.") as work:
        bench = Bench(bin_dir, seconds, work)
        for index in range(rounds):
            order = PROGRAMS if index % 2 == 0 else PROGRAMS[::-1]
            for name in order:
                sample = bench.measure(name)
                samples[name].append(sample)
                print(f"round {index + 1} {name:<8} app cpu "
                      f"{sample['app_cpu']:7.1f} ms, {sample['app_wakeups']:5d}"
                      f" wake-ups ({', '.join(sample['programs'])}); server "
                      f"cpu {sample['server_cpu']:7.1f} ms, "
                      f"{sample['server_wakeups']:5d} wake-ups", flush=True)
    print("\n".join(report(samples, seconds, rounds)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
