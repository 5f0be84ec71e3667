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
figures of this run, on this machine.

A process's whole use is counted, its ended threads' included: the
processes are those that run when the span starts, and their threads are
sampled every POLL_S seconds through it. Each thread counts from its first
sample (from zero for one started within the span) to its last, as its
counters never decrease, so a thread that ends within the span keeps what
it used up to its last sample (at most POLL_S seconds of its use are
missed; the round's line says how many threads ended) and no figure is
ever negative. (The processes' own CPU times in /proc/PID/stat include
ended threads too, but in clock ticks of 10 ms, coarser than the idle
figures.)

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
# How often the threads are sampled within the measured span.
POLL_S = 0.25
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


def thread_counts(pid, proc="/proc"):
    """{tid: (CPU nanoseconds, context switches)} of the threads of |pid|
    that run now (schedstat and status, under |proc|); None when the
    process is gone."""
    try:
        threads = os.listdir(f"{proc}/{pid}/task")
    except OSError:
        return None
    counts = {}
    for tid in threads:
        schedstat = read(f"{proc}/{pid}/task/{tid}/schedstat")
        status = read(f"{proc}/{pid}/task/{tid}/status")
        if not schedstat or status is None:
            continue  # ended meanwhile
        switches = 0
        for line in status.splitlines():
            if line.startswith(("voluntary_ctxt_switches",
                                "nonvoluntary_ctxt_switches")):
                switches += int(line.split()[1])
        counts[int(tid)] = (int(schedstat.split()[0]), switches)
    return counts


class Usage:
    """The CPU time and context switches of the processes |pids| from the
    first sample on, their ended threads' included: each thread counts
    from its first sample (from zero for a thread first seen later, which
    started since) to its last, whether it still runs or not. A thread's
    counters never decrease: smaller ones under a known thread id are a new
    thread's, which took the id of one that ended. One thread at a time."""

    def __init__(self, pids, proc="/proc"):
        self.pids = list(pids)
        self.proc = proc
        self.first = {}  # (pid, tid): counts at the thread's first sample
        self.last = {}   # (pid, tid): counts at its last sample
        self.banked = (0, 0)  # the use of threads whose id was taken again
        self.samples = 0
        self.ended = 0  # threads seen before that the last sample missed
        self.sample()

    def sample(self):
        alive = set()
        for pid in self.pids:
            for tid, counts in (thread_counts(pid, self.proc) or {}).items():
                key = (pid, tid)
                alive.add(key)
                last = self.last.get(key)
                if last is None:
                    self.first[key] = counts if self.samples == 0 else (0, 0)
                elif counts[0] < last[0] or counts[1] < last[1]:
                    self.banked = tuple(
                        b + e - s for b, e, s in
                        zip(self.banked, last, self.first[key]))
                    self.first[key] = (0, 0)
                self.last[key] = counts
        self.ended = len(set(self.last) - alive)
        self.samples += 1

    def spent(self):
        """(CPU ms, context switches) from the first sample to the last."""
        cpu, switches = self.banked
        for key, last in self.last.items():
            first = self.first[key]
            cpu += last[0] - first[0]
            switches += last[1] - first[1]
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
            app_usage = Usage(app)
            server_usage = Usage([self.server])
            end = time.monotonic() + self.seconds
            while (left := end - time.monotonic()) > 0:
                time.sleep(min(POLL_S, left))
                app_usage.sample()
                server_usage.sample()
        finally:
            program.send_signal(signal.SIGKILL)
            program.wait()
        self.wait_for_the_end(name)
        app_cpu, app_wakeups = app_usage.spent()
        server_cpu, server_wakeups = server_usage.spent()
        return {"app_cpu": app_cpu, "app_wakeups": app_wakeups,
                "server_cpu": server_cpu, "server_wakeups": server_wakeups,
                "programs": sorted(app.values()),
                "ended": app_usage.ended + server_usage.ended}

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
                      f"{sample['server_wakeups']:5d} wake-ups; "
                      f"{sample['ended']} threads ended", flush=True)
    print("\n".join(report(samples, seconds, rounds)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
