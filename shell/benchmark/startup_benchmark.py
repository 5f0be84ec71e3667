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
It prints the medians of
  shown      milliseconds from process creation until the top-level window is
             visible, as each program reports it (the host through the engine
             transcript's "shown" line);
  process    wall-clock milliseconds of the whole wine process, start to exit;
and the host's phases (milliseconds from process creation). The goal is the
host's "shown" within 1.10x of the minimal window's; where the reference
alone is already past that, within 1.05x of the reference's.

Usage: startup_benchmark.py BIN_DIR [RUNS]   (DISPLAY and WINEPREFIX set)
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

GOAL = 1.10
GOAL_OVER_REFERENCE = 1.05

# The host's phases in the order it passes them (shell/startup_phases.h).
PHASES = [
    ("entry_point", "entry point reached (loader done)"),
    ("com_initialized", "COM initialised"),
    ("window_created", "native window created"),
    ("view_controller", "view controller and engine created"),
    ("plugins_registered", "plugins registered"),
    ("first_frame", "first frame"),
    ("window_shown", "window shown"),
]


def wine_env():
    env = dict(os.environ)
    env.setdefault("WINEDEBUG", "-all")
    env.setdefault("WINEARCH", "win64")
    env.setdefault("WINEDLLOVERRIDES", "mscoree,mshtml=;winemenubuilder.exe=d")
    return env


def run_wine(program, env, cwd):
    start = time.monotonic()
    result = subprocess.run(["wine", program], env=env, cwd=cwd,
                            capture_output=True, timeout=120)
    elapsed = (time.monotonic() - start) * 1000
    if result.returncode != 0:
        raise RuntimeError(f"{os.path.basename(program)} exited with "
                           f"{result.returncode}: "
                           f"{result.stderr.decode(errors='replace')}")
    return result, elapsed


def read_lines(path):
    with open(path) as f:
        return [line.split() for line in f if line.strip()]


def run_host(bin_dir, work):
    script = os.path.join(work, "close.txt")
    transcript = os.path.join(work, "transcript.txt")
    phases_file = os.path.join(work, "phases.txt")
    with open(script, "w") as f:
        f.write("close\n")
    for stale in (transcript, phases_file):
        if os.path.exists(stale):
            os.remove(stale)
    env = wine_env()
    env["ORVELLA_ENGINE_SCRIPT"] = script
    env["ORVELLA_ENGINE_TRANSCRIPT"] = transcript
    env["ORVELLA_STARTUP_PHASES"] = phases_file
    _, elapsed = run_wine(os.path.join(bin_dir, "orvella.exe"), env, work)
    shown = [int(fields[1]) for fields in read_lines(transcript)
             if fields[0] == "shown"]
    if len(shown) != 1:
        raise RuntimeError("the host's transcript has no single shown line")
    phases = {name: int(us) / 1000 for name, us in read_lines(phases_file)}
    if list(phases) != [name for name, _ in PHASES]:
        raise RuntimeError(f"the host recorded the phases {list(phases)}")
    return {"shown": shown[0], "process": elapsed, **phases}


def run_reporting(program, work):
    """Runs a reference program; its "NAME MS" lines become the sample."""
    result, elapsed = run_wine(program, wine_env(), work)
    sample = {"process": elapsed}
    for line in result.stdout.decode().splitlines():
        name, value = line.split()
        sample[name] = int(value)
    if "shown" not in sample:
        raise RuntimeError(f"{os.path.basename(program)} reported no shown")
    return sample


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: startup_benchmark.py BIN_DIR [RUNS]")
    bin_dir = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) == 3 else 15
    programs = {
        "minimal": lambda work: run_reporting(
            os.path.join(bin_dir, "orvella_minimal_window.exe"), work),
        "reference": lambda work: run_reporting(
            os.path.join(bin_dir, "orvella_startup_reference.exe"), work),
        "host": lambda work: run_host(bin_dir, work),
    }
    samples = {name: [] for name in programs}
    with tempfile.TemporaryDirectory() as work:
        for run in programs.values():  # warm-up: wineserver, caches
            run(work)
        names = list(programs)
        for i in range(runs):
            # Each program follows each other one equally often: a run pays
            # for what the one before it left behind (the X server, wine's
            # server).
            for name in names[i % 3:] + names[:i % 3]:
                samples[name].append(programs[name](work))
            print(f"run {i + 1}/{runs}: host shown "
                  f"{samples['host'][-1]['shown']} ms, reference "
                  f"{samples['reference'][-1]['shown']} ms, minimal "
                  f"{samples['minimal'][-1]['shown']} ms", flush=True)

    def median(name, key):
        return statistics.median(sample[key] for sample in samples[name])

    def quartiles(name):
        first, _, third = statistics.quantiles(
            [sample["shown"] for sample in samples[name]], n=4)
        return f"{first:.0f}-{third:.0f}"

    host, reference, minimal = (median(name, "shown")
                                for name in ("host", "reference", "minimal"))
    print()
    print(f"host phases, median over {runs} runs (ms from process creation)")
    previous = 0.0
    for key, label in PHASES:
        value = median("host", key)
        print(f"  {label:<38} {value:7.1f}   (+{value - previous:6.1f})")
        previous = value
    print(f"  {'shown, as the engine reports it':<38} {host:7.1f}")
    print("reference, median (ms from process creation)")
    for key, label in (("entry", "entry point reached (loader done)"),
                       ("com", "COM initialised"),
                       ("shown", "window shown")):
        print(f"  {label:<38} {median('reference', key):7.1f}")
    print()
    print(f"median over {runs} runs          host  reference  minimal")
    print(f"shown (ms from creation)   {host:7.0f}    {reference:7.0f}  "
          f"{minimal:7.0f}")
    # The spread of "shown": on a shared machine a few milliseconds of
    # difference between the medians can be noise; the quartiles show how
    # much.
    print("  quartiles (25%-75%)    " + "  ".join(
        f"{quartiles(name):>9}" for name in ("host", "reference", "minimal")))
    print(f"whole process (ms)         {median('host', 'process'):7.0f}    "
          f"{median('reference', 'process'):7.0f}  "
          f"{median('minimal', 'process'):7.0f}")
    over_minimal = host / minimal
    over_reference = host / reference
    reference_over_minimal = reference / minimal
    print(f"host / minimal {over_minimal:5.2f}x   host / reference "
          f"{over_reference:5.2f}x   reference / minimal "
          f"{reference_over_minimal:5.2f}x")
    verdict = "within" if over_minimal <= GOAL else "NOT within"
    print(f"host time to shown is {verdict} {GOAL:.2f}x of the minimal "
          f"window's")
    if reference_over_minimal > GOAL:
        verdict = ("within" if over_reference <= GOAL_OVER_REFERENCE
                   else "NOT within")
        print(f"the reference alone is past {GOAL:.2f}x; host time to shown "
              f"is {verdict} {GOAL_OVER_REFERENCE:.2f}x of the reference's")


if __name__ == "__main__":
    main()
