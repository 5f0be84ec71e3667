#!/usr/bin/env python3
"""Start-up benchmark of the host under Wine and Xvfb.

Runs three programs in turn, in a rotating order, RUNS times each after one
warm-up run of each:
  host       orvella.exe, with a stand-in engine script that only closes the
             window, recording its start-up phases (ORVELLA_STARTUP_PHASES);
  reference  orvella_startup_reference.exe: COM and ten imported do-nothing
             modules built like ours, then a window: what the host must pay
             before showing anything that is not its own work;
  minimal    orvella_minimal_window.exe: the least a window costs.
It prints, for each program, the median and quartiles of
  shown      milliseconds from process creation until the top-level window is
             visible, as each program reports it on its standard output, which
             goes to a file (the host through the engine transcript's "shown"
             line);
  process    wall-clock milliseconds of the whole wine process, start to exit;
the host's phases beside the reference's (milliseconds from process
creation), the host's gap over each reference in milliseconds and as a
ratio of the medians, the median of the rounds' ratios (each round runs the
three programs back to back, so a slow spell of the machine, which lasts
tens of seconds, slows all three alike, where it can move one program's
median alone from its fast runs to its slow ones), and, from a few more runs
under strace, the system calls each program makes until its window is shown
and how many of them are Wine server requests. The goal: the host's "shown"
within 1.05x of the reference's and within 1.10x of the minimal window's,
judged on the rounds' ratios.

The CPUs the benchmark runs on are printed first: scripts/benchmark-startup.sh
pins every program, the Wine server and the X server to one CPU, where a
Wine server request costs what a system call costs on Windows, instead of a
wake-up on another CPU.

Usage: startup_benchmark.py BIN_DIR [RUNS]   (DISPLAY and WINEPREFIX set)
       startup_benchmark.py --compare BEFORE AFTER
The second form reads two recorded outputs of the first and prints their
figures side by side.
"""
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

DEFAULT_RUNS = 31
# Runs under strace for the system call counts (they hardly vary).
TRACED_RUNS = 3
GOAL_OVER_REFERENCE = 1.05
GOAL_OVER_MINIMAL = 1.10
PROGRAMS = ("host", "reference", "minimal")

# The host's phases in the order it passes them (shell/startup_phases.h),
# with the reference program's report for the same step where it has one.
PHASES = [
    ("entry_point", "entry point reached (loader done)", "entry"),
    ("com_initialized", "COM initialised", "com"),
    ("window_created", "native window created", "window"),
    ("view_controller", "view controller and engine created", None),
    ("plugins_registered", "plugins registered", None),
    ("first_frame", "first frame", None),
    ("window_shown", "window shown", None),
    ("shown", "shown, as reported", "shown"),
]


def wine_env():
    env = dict(os.environ)
    env.setdefault("WINEDEBUG", "-all")
    env.setdefault("WINEARCH", "win64")
    env.setdefault("WINEDLLOVERRIDES", "mscoree,mshtml=;winemenubuilder.exe=d")
    return env


def run_wine(command, env, cwd, output):
    """Runs |command| with its standard output going to the file |output|,
    so that the program opens no file of its own to report and never wakes
    the benchmark, which may share its CPU, by writing to a pipe."""
    start = time.monotonic()
    with open(output, "wb") as stdout:
        result = subprocess.run(command, env=env, cwd=cwd, stdout=stdout,
                                stderr=subprocess.PIPE, timeout=120)
    elapsed = (time.monotonic() - start) * 1000
    if result.returncode != 0:
        raise RuntimeError(f"{' '.join(command)} exited with "
                           f"{result.returncode}: "
                           f"{result.stderr.decode(errors='replace')}")
    return elapsed


def read_lines(path):
    with open(path) as f:
        return [line.split() for line in f if line.strip()]


class Programs:
    """Runs the three programs from BIN_DIR; |prefix| goes before the wine
    command (strace, for the counting runs)."""

    def __init__(self, bin_dir, work):
        self.bin_dir = bin_dir
        self.work = work

    def command(self, name, prefix):
        exe = {"host": "orvella.exe",
               "reference": "orvella_startup_reference.exe",
               "minimal": "orvella_minimal_window.exe"}[name]
        return prefix + ["wine", os.path.join(self.bin_dir, exe)]

    def run(self, name, prefix=()):
        command = self.command(name, list(prefix))
        if name == "host":
            return self.run_host(command)
        return self.run_reporting(command)

    def run_host(self, command):
        work = self.work
        script = os.path.join(work, "close.txt")
        # The engine's transcript goes to the standard output.
        transcript = os.path.join(work, "transcript.txt")
        phases_file = os.path.join(work, "phases.txt")
        with open(script, "w") as f:
            f.write("close\n")
        for stale in (transcript, phases_file):
            if os.path.exists(stale):
                os.remove(stale)
        env = wine_env()
        env["ORVELLA_ENGINE_SCRIPT"] = script
        env.pop("ORVELLA_ENGINE_TRANSCRIPT", None)
        env["ORVELLA_STARTUP_PHASES"] = phases_file
        elapsed = run_wine(command, env, work, transcript)
        shown = [int(fields[1]) for fields in read_lines(transcript)
                 if fields[0] == "shown"]
        if len(shown) != 1:
            raise RuntimeError("the host's transcript has no single shown line")
        phases = {name: int(us) / 1000 for name, us in read_lines(phases_file)}
        expected = [name for name, _, _ in PHASES if name != "shown"]
        if list(phases) != expected:
            raise RuntimeError(f"the host recorded the phases {list(phases)}")
        return {"shown": shown[0], "process": elapsed, **phases}

    def run_reporting(self, command):
        """A reference program; its "NAME MS" lines become the sample."""
        output = os.path.join(self.work, "output.txt")
        elapsed = run_wine(command, wine_env(), self.work, output)
        sample = {"process": elapsed}
        for name, value in read_lines(output):
            sample[name] = int(value)
        if "shown" not in sample:
            raise RuntimeError(f"{command[-1]} reported no shown")
        return sample


# An strace -f line: "PID SYSCALL(ARGS..." or a continuation / event line.
STRACE_CALL = re.compile(r"^\d+\s+([a-z_0-9]+)\(")
# A string argument as strace prints it, escapes included.
STRACE_STRING = r'"(?:[^"\\]|\\.)*"'
# The write that carries a program's "shown MS" report to its standard
# output: the engine's transcript line for the host.
SHOWN_WRITE = re.compile(r'^\d+\s+write\(\d+, "(?:(?:[^"\\]|\\.)*\\n)?'
                         r'shown \d+')
# A Wine server request: the 64-byte request header written to the thread's
# request pipe, alone (write) or ahead of its data (writev).
SERVER_REQUEST = re.compile(
    rf"^\d+\s+(?:write\(\d+, {STRACE_STRING}(?:\.\.\.)?, 64\)"
    rf"|writev\(\d+, \[\{{iov_base={STRACE_STRING}(?:\.\.\.)?, iov_len=64\}})")


def count_to_shown(trace_lines):
    """System calls and Wine server requests in an strace -f log (every
    process and thread) before the write that reports "shown"; None when no
    such write is in the log."""
    calls = requests = 0
    for line in trace_lines:
        if SHOWN_WRITE.match(line):
            return calls, requests
        if STRACE_CALL.match(line):
            calls += 1
            if SERVER_REQUEST.match(line):
                requests += 1
    return None


def traced_counts(programs, work, runs):
    """Median system calls and server requests to "shown" of each program
    over |runs| runs under strace; None for all when strace is missing."""
    if shutil.which("strace") is None:
        return None
    log = os.path.join(work, "strace.log")
    counts = {}
    for name in PROGRAMS:
        calls, requests = [], []
        for _ in range(runs):
            programs.run(name, ["strace", "-f", "-qq", "-s", "40", "-o", log])
            with open(log, errors="replace") as f:
                counted = count_to_shown(f)
            if counted is None:
                raise RuntimeError(f"no shown report in {name}'s trace")
            calls.append(counted[0])
            requests.append(counted[1])
        counts[name] = (statistics.median(calls), statistics.median(requests))
    return counts


def describe_cpus(cpus):
    if len(cpus) == 1:
        return (f"pinned: every program, the Wine server and the X server on "
                f"CPU {next(iter(cpus))}")
    listed = ",".join(str(cpu) for cpu in sorted(cpus))
    return (f"unpinned: CPUs {listed}; the figures include the machine's "
            f"wake-up latency between CPUs")


def summarise(samples, runs, counts):
    """The figures the report prints, from the timed samples."""

    def median(name, key):
        return statistics.median(sample[key] for sample in samples[name])

    def quartiles(name):
        first, _, third = statistics.quantiles(
            [sample["shown"] for sample in samples[name]], n=4)
        return (first, third)

    summary = {
        "runs": runs,
        "shown": {name: median(name, "shown") for name in PROGRAMS},
        "quartiles": {name: quartiles(name) for name in PROGRAMS},
        "process": {name: median(name, "process") for name in PROGRAMS},
        "phases": {},
        "counts": counts,
        "round_ratio": {
            name: statistics.median(
                host["shown"] / other["shown"]
                for host, other in zip(samples["host"], samples[name]))
            for name in ("reference", "minimal")},
    }
    for key, _, reference_key in PHASES:
        summary["phases"][key] = (
            median("host", key),
            median("reference", reference_key) if reference_key else None)
    return summary


def format_report(summary):
    """The report's lines after the per-run lines (see parse_report)."""
    shown = summary["shown"]
    runs = summary["runs"]
    lines = [f"start-up phases, median over {runs} runs (ms from process "
             f"creation)",
             f"  {'':<38} {'host':>7} {'(step)':>9}  {'reference':>9}"]
    previous = 0.0
    for key, label, _ in PHASES:
        host, reference = summary["phases"][key]
        step = f"(+{host - previous:.1f})" if key != "shown" else ""
        reference_text = f"{reference:9.1f}" if reference is not None else (
            f"{'-':>9}")
        lines.append(f"  {label:<38} {host:7.1f} {step:>9}  {reference_text}")
        if key != "shown":
            previous = host
    def row(label, values):
        return f"{label:<26}" + "".join(f"{value:>13}" for value in values)

    lines.append("")
    lines.append(row(f"median over {runs} runs", PROGRAMS))
    lines.append(row("shown (ms from creation)",
                     [f"{shown[name]:.1f}" for name in PROGRAMS]))
    lines.append(row("  quartiles (25%-75%)",
                     [f"{first:.1f}-{third:.1f}"
                      for first, third in (summary["quartiles"][name]
                                           for name in PROGRAMS)]))
    lines.append(row("whole process (ms)",
                     [f"{summary['process'][name]:.0f}" for name in PROGRAMS]))
    counts = summary["counts"]
    if counts is None:
        lines.append("system calls to shown: not counted (no strace)")
    else:
        lines.append(row("system calls to shown",
                         [f"{counts[name][0]:.0f}" for name in PROGRAMS]))
        lines.append(row("  Wine server requests",
                         [f"{counts[name][1]:.0f}" for name in PROGRAMS]))
    lines.append(f"host gap: {shown['host'] - shown['reference']:+.1f} ms over "
                 f"the reference, {shown['host'] - shown['minimal']:+.1f} ms "
                 f"over the minimal window")
    over_reference = shown["host"] / shown["reference"]
    over_minimal = shown["host"] / shown["minimal"]
    lines.append(f"host / reference {over_reference:5.2f}x   host / minimal "
                 f"{over_minimal:5.2f}x   reference / minimal "
                 f"{shown['reference'] / shown['minimal']:5.2f}x")
    round_ratio = summary["round_ratio"]
    lines.append(f"per round: host / reference "
                 f"{round_ratio['reference']:5.3f}x   host / minimal "
                 f"{round_ratio['minimal']:5.3f}x   (median of the {runs} "
                 f"rounds' ratios)")
    for name, goal, what in (("reference", GOAL_OVER_REFERENCE,
                              "the reference's"),
                             ("minimal", GOAL_OVER_MINIMAL,
                              "the minimal window's")):
        verdict = "within" if round_ratio[name] <= goal else "NOT within"
        lines.append(f"host time to shown is {verdict} {goal:.2f}x of {what} "
                     f"(per round)")
    return lines


NUMBER = r"([-+]?[0-9.]+)"


def parse_report(text):
    """The figures of a report printed by a run of this benchmark: a dict
    with "pinning" (the CPU it was pinned to, or None), "runs", "shown",
    "quartiles", "process", "counts" (None when not counted), "gap",
    "ratio" and "round_ratio" (over "reference" and "minimal"; the latter
    None in reports from before it was printed) and "phases" (host and
    reference, None where the reference has no such step). Raises
    ValueError naming the first figure it cannot find."""

    def find(pattern, what):
        match = re.search(pattern, text, re.MULTILINE)
        if match is None:
            raise ValueError(f"the report has no {what}")
        return match

    def row(label, what):
        values = find(rf"^{label}\s+{NUMBER}\s+{NUMBER}\s+{NUMBER}\s*$", what)
        return {name: float(values.group(i + 1))
                for i, name in enumerate(PROGRAMS)}

    pinning = find(r"^(pinned|unpinned): (?:.*?CPU (\d+)$)?", "pinning line")
    report = {
        "pinning": int(pinning.group(2)) if pinning.group(1) == "pinned"
                   else None,
        "runs": int(find(r"^median over (\d+) runs", "run count").group(1)),
        "shown": row(r"shown \(ms from creation\)", "shown row"),
        "process": row(r"whole process \(ms\)", "whole process row"),
    }
    quartiles = find(r"^  quartiles \(25%-75%\)" +
                     3 * rf"\s+{NUMBER}-{NUMBER}" + r"\s*$", "quartiles row")
    report["quartiles"] = {
        name: (float(quartiles.group(2 * i + 1)),
               float(quartiles.group(2 * i + 2)))
        for i, name in enumerate(PROGRAMS)}
    if re.search(r"^system calls to shown: not counted", text, re.MULTILINE):
        report["counts"] = None
    else:
        calls = row(r"system calls to shown", "system calls row")
        requests = row(r"  Wine server requests", "server requests row")
        report["counts"] = {name: (calls[name], requests[name])
                            for name in PROGRAMS}
    gap = find(rf"^host gap: {NUMBER} ms over the reference, {NUMBER} ms over "
               r"the minimal window$", "gap line")
    report["gap"] = {"reference": float(gap.group(1)),
                     "minimal": float(gap.group(2))}
    ratio = find(rf"^host / reference\s+{NUMBER}x\s+host / minimal\s+"
                 rf"{NUMBER}x", "ratio line")
    report["ratio"] = {"reference": float(ratio.group(1)),
                       "minimal": float(ratio.group(2))}
    # Reports from before the per-round ratio have none.
    round_ratio = re.search(rf"^per round: host / reference\s+{NUMBER}x\s+"
                            rf"host / minimal\s+{NUMBER}x", text, re.MULTILINE)
    report["round_ratio"] = None if round_ratio is None else {
        "reference": float(round_ratio.group(1)),
        "minimal": float(round_ratio.group(2))}
    report["phases"] = {}
    for key, label, _ in PHASES:
        escaped = re.escape(label)
        match = find(rf"^  {escaped}\s+{NUMBER}\s+(?:\(\+{NUMBER}\))?\s+"
                     rf"(?:{NUMBER}|-)\s*$", f"phase row {label!r}")
        reference = match.group(3)
        report["phases"][key] = (float(match.group(1)),
                                 float(reference) if reference else None)
    return report


def compare(before_path, after_path):
    """Prints the figures of two recorded reports side by side."""
    reports = []
    for path in (before_path, after_path):
        with open(path) as f:
            reports.append(parse_report(f.read()))
    before, after = reports
    print(f"{'':<40} {'before':>9} {'after':>9} {'change':>9}")

    def line(label, old, new):
        print(f"{label:<40} {old:9.1f} {new:9.1f} {new - old:+9.1f}")

    for key, label, _ in PHASES:
        line(f"host {label}", before["phases"][key][0],
             after["phases"][key][0])
    for name in PROGRAMS:
        line(f"{name} shown (ms)", before["shown"][name], after["shown"][name])
    for name in ("reference", "minimal"):
        line(f"host gap over {name} (ms)", before["gap"][name],
             after["gap"][name])
    if before["counts"] and after["counts"]:
        for name in PROGRAMS:
            line(f"{name} system calls to shown", before["counts"][name][0],
                 after["counts"][name][0])
            line(f"{name} server requests to shown", before["counts"][name][1],
                 after["counts"][name][1])


USAGE = ("usage: startup_benchmark.py BIN_DIR [RUNS]\n"
         "       startup_benchmark.py --compare BEFORE AFTER")


def main(argv):
    if argv[1:2] in (["--help"], ["-h"]):
        print(__doc__)
        return 0
    if argv[1:2] == ["--compare"]:
        if len(argv) != 4:
            sys.exit(USAGE)
        compare(argv[2], argv[3])
        return 0
    if len(argv) > 1 and argv[1].startswith("-"):
        sys.exit(f"startup_benchmark.py: unknown option {argv[1]}\n{USAGE}")
    if len(argv) not in (2, 3):
        sys.exit(USAGE)
    bin_dir = os.path.abspath(argv[1])
    runs = int(argv[2]) if len(argv) == 3 else DEFAULT_RUNS
    if runs < 2:
        sys.exit("startup_benchmark.py: RUNS must be 2 or more")
    print(describe_cpus(os.sched_getaffinity(0)), flush=True)
    samples = {name: [] for name in PROGRAMS}
    with tempfile.TemporaryDirectory() as work:
        programs = Programs(bin_dir, work)
        for name in PROGRAMS:  # warm-up: wineserver, caches
            programs.run(name)
        for i in range(runs):
            # Each program follows each other one equally often: a run pays
            # for what the one before it left behind (the X server, wine's
            # server).
            for name in PROGRAMS[i % 3:] + PROGRAMS[:i % 3]:
                samples[name].append(programs.run(name))
            print(f"run {i + 1}/{runs}: host shown "
                  f"{samples['host'][-1]['shown']} ms, reference "
                  f"{samples['reference'][-1]['shown']} ms, minimal "
                  f"{samples['minimal'][-1]['shown']} ms", flush=True)
        counts = traced_counts(programs, work, TRACED_RUNS)
    print()
    print("\n".join(format_report(summarise(samples, runs, counts))))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
