#!/usr/bin/env python3
"""Start-up benchmark of the host under Wine and Xvfb.

Runs the host (orvella.exe, with a stand-in engine script that only closes
the window) and the minimal Win32 program (orvella_minimal_window.exe)
alternately, RUNS times each after one warm-up run of each, and prints the
medians of two figures:
  shown    milliseconds from process creation until the top-level window is
           visible, as each program reports it (the host through the engine
           transcript's "shown" line);
  process  wall-clock milliseconds of the whole wine process, start to exit.
The goal is the host's "shown" within 1.25x of the minimal program's.

Usage: startup_benchmark.py BIN_DIR [RUNS]   (DISPLAY and WINEPREFIX set)
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

GOAL = 1.25


def wine_env():
    env = dict(os.environ)
    env.setdefault("WINEDEBUG", "-all")
    env.setdefault("WINEARCH", "win64")
    env.setdefault("WINEDLLOVERRIDES", "mscoree,mshtml=;winemenubuilder.exe=d")
    return env


def run_host(bin_dir, work):
    script = os.path.join(work, "close.txt")
    transcript = os.path.join(work, "transcript.txt")
    with open(script, "w") as f:
        f.write("close\n")
    if os.path.exists(transcript):
        os.remove(transcript)
    env = wine_env()
    env["ORVELLA_ENGINE_SCRIPT"] = script
    env["ORVELLA_ENGINE_TRANSCRIPT"] = transcript
    start = time.monotonic()
    result = subprocess.run(["wine", os.path.join(bin_dir, "orvella.exe")],
                            env=env, cwd=work, capture_output=True,
                            timeout=120)
    elapsed = (time.monotonic() - start) * 1000
    if result.returncode != 0:
        raise RuntimeError(f"host exited with {result.returncode}: "
                           f"{result.stderr.decode(errors='replace')}")
    with open(transcript) as f:
        shown = [int(line.split()[1]) for line in f if line.startswith("shown ")]
    if len(shown) != 1:
        raise RuntimeError("the host's transcript has no single shown line")
    return shown[0], elapsed


def run_minimal(bin_dir, work):
    start = time.monotonic()
    result = subprocess.run(
        ["wine", os.path.join(bin_dir, "orvella_minimal_window.exe")],
        env=wine_env(), cwd=work, capture_output=True, timeout=120)
    elapsed = (time.monotonic() - start) * 1000
    lines = [l for l in result.stdout.decode().splitlines()
             if l.startswith("shown ")]
    if result.returncode != 0 or len(lines) != 1:
        raise RuntimeError("the minimal window program failed")
    return int(lines[0].split()[1]), elapsed


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: startup_benchmark.py BIN_DIR [RUNS]")
    bin_dir = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) == 3 else 7
    samples = {"host": [], "minimal": []}
    with tempfile.TemporaryDirectory() as work:
        run_minimal(bin_dir, work)  # warm-up: wineserver, caches
        run_host(bin_dir, work)
        for i in range(runs):
            samples["minimal"].append(run_minimal(bin_dir, work))
            samples["host"].append(run_host(bin_dir, work))
            print(f"run {i + 1}/{runs}: host shown {samples['host'][-1][0]} ms,"
                  f" minimal shown {samples['minimal'][-1][0]} ms", flush=True)

    def median(name, index):
        return statistics.median(sample[index] for sample in samples[name])

    host_shown, minimal_shown = median("host", 0), median("minimal", 0)
    host_process, minimal_process = median("host", 1), median("minimal", 1)
    ratio = host_shown / minimal_shown if minimal_shown else float("inf")
    print()
    print(f"median over {runs} runs          host   minimal   ratio")
    print(f"shown (ms from creation)   {host_shown:7.0f}   {minimal_shown:7.0f}"
          f"   {ratio:5.2f}x")
    print(f"whole process (ms)         {host_process:7.0f}   "
          f"{minimal_process:7.0f}   {host_process / minimal_process:5.2f}x")
    verdict = "within" if ratio <= GOAL else "NOT within"
    print(f"host time to shown is {verdict} {GOAL}x of the minimal window's")


if __name__ == "__main__":
    main()
