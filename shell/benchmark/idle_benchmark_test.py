#!/usr/bin/env python3
"""The idle benchmark's counting: a process's whole use over the measured
span, its threads' that end within it included, never negative; on a
/proc tree written here (threads that end, start, or take an ended one's
id between samples, a process that ends) and on a real process whose
thread ends between samples."""
import os
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import idle_benchmark as benchmark  # noqa: E402


class FakeProc:
    """A /proc tree of processes and threads with the counters given."""

    def __init__(self, root):
        self.root = root

    def set(self, pid, tid, cpu_ns, voluntary, involuntary=0):
        folder = os.path.join(self.root, str(pid), "task", str(tid))
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "schedstat"), "w") as f:
            f.write(f"{cpu_ns} 12345 67\n")
        with open(os.path.join(folder, "status"), "w") as f:
            f.write(f"Name:\tthread\nState:\tS (sleeping)\n"
                    f"voluntary_ctxt_switches:\t{voluntary}\n"
                    f"nonvoluntary_ctxt_switches:\t{involuntary}\n")

    def end(self, pid, tid=None):
        path = os.path.join(self.root, str(pid))
        if tid is not None:
            path = os.path.join(path, "task", str(tid))
        for parent, folders, files in os.walk(path, topdown=False):
            for name in files:
                os.remove(os.path.join(parent, name))
            for name in folders:
                os.rmdir(os.path.join(parent, name))
        os.rmdir(path)


class CountingTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.proc = FakeProc(self.folder.name)

    def tearDown(self):
        self.folder.cleanup()

    def usage(self, pids=(100,)):
        return benchmark.Usage(pids, proc=self.folder.name)

    def test_threads_that_run_throughout(self):
        self.proc.set(100, 100, 1_000_000, 5, 1)
        self.proc.set(100, 101, 2_000_000, 10)
        usage = self.usage()
        self.proc.set(100, 100, 1_500_000, 7, 2)
        self.proc.set(100, 101, 2_000_000, 10)
        usage.sample()
        self.assertEqual(usage.spent(), (0.5, 3))
        self.assertEqual(usage.ended, 0)

    def test_a_thread_that_ends_between_samples_keeps_its_use(self):
        # Before, the ended thread's counters at the start were taken off
        # the sum over the threads alive at the end: -2.5 ms, -12 switches.
        self.proc.set(100, 100, 1_000_000, 5)
        self.proc.set(100, 101, 3_000_000, 12)
        usage = self.usage()
        self.proc.set(100, 101, 3_400_000, 15)
        usage.sample()
        self.proc.end(100, 101)
        self.proc.set(100, 100, 1_500_000, 6)
        usage.sample()
        self.assertEqual(usage.spent(), (0.9, 4))
        self.assertEqual(usage.ended, 1)

    def test_a_thread_that_ends_before_the_next_sample_counts_nothing(self):
        self.proc.set(100, 100, 1_000_000, 5)
        self.proc.set(100, 101, 9_000_000, 40)
        usage = self.usage()
        self.proc.end(100, 101)
        usage.sample()
        self.assertEqual(usage.spent(), (0.0, 0))
        self.assertEqual(usage.ended, 1)

    def test_a_thread_that_starts_within_the_span_counts_from_zero(self):
        self.proc.set(100, 100, 1_000_000, 5)
        usage = self.usage()
        self.proc.set(100, 102, 300_000, 2)
        usage.sample()
        self.proc.set(100, 102, 700_000, 4)
        usage.sample()
        self.proc.end(100, 102)
        usage.sample()
        self.assertEqual(usage.spent(), (0.7, 4))
        self.assertEqual(usage.ended, 1)

    def test_a_new_thread_with_an_ended_ones_id(self):
        # Counters smaller than the last ones seen under that id: a new
        # thread, counted from zero, and the ended one keeps its use.
        self.proc.set(100, 101, 5_000_000, 20)
        usage = self.usage()
        self.proc.set(100, 101, 5_200_000, 21)
        usage.sample()
        self.proc.set(100, 101, 100_000, 3)
        usage.sample()
        self.assertEqual(usage.spent(), (0.3, 4))

    def test_a_process_that_ends_keeps_its_use_and_others_count_on(self):
        self.proc.set(100, 100, 1_000_000, 5)
        self.proc.set(200, 200, 2_000_000, 8)
        self.proc.set(200, 201, 4_000_000, 9)
        usage = self.usage((100, 200))
        self.proc.set(200, 200, 2_100_000, 9)
        self.proc.set(200, 201, 4_200_000, 11)
        usage.sample()
        self.proc.end(200)
        self.proc.set(100, 100, 1_050_000, 6)
        usage.sample()
        self.assertEqual(usage.spent(), (0.35, 4))
        self.assertEqual(usage.ended, 2)
        self.assertIsNone(benchmark.thread_counts(200, self.folder.name))

    def test_never_negative_whatever_ends_when(self):
        # Every order of ends and starts over four samples.
        for ends_at in range(1, 4):
            for starts_at in range(1, 4):
                with self.subTest(ends_at=ends_at, starts_at=starts_at):
                    self.folder.cleanup()
                    self.folder = tempfile.TemporaryDirectory()
                    self.proc = FakeProc(self.folder.name)
                    self.proc.set(100, 100, 1_000, 1)
                    self.proc.set(100, 101, 50_000, 30)
                    usage = self.usage()
                    for step in range(1, 4):
                        self.proc.set(100, 100, 1_000 + step, 1 + step)
                        if step < ends_at:
                            self.proc.set(100, 101, 50_000 + step, 30 + step)
                        elif step == ends_at:
                            self.proc.end(100, 101)
                        if step >= starts_at:
                            self.proc.set(100, 102, step, step)
                        usage.sample()
                    cpu, switches = usage.spent()
                    self.assertGreaterEqual(cpu, 0)
                    self.assertGreaterEqual(switches, 0)
                    # The thread that runs throughout counts whole.
                    self.assertGreaterEqual(switches, 3)


# A process with a thread that works, waits, works again and ends when told
# (one line on standard input each).
CHILD = r"""
import sys, threading
def work():
    sys.stdin.readline()
    total = 0
    for i in range(2_000_000):
        total += i
    print("worked", threading.get_native_id(), flush=True)
    sys.stdin.readline()
    for i in range(2_000_000):
        total += i
thread = threading.Thread(target=work)
thread.start()
print("ready", flush=True)
thread.join()
print("ended", flush=True)
sys.stdin.readline()
"""


@unittest.skipUnless(os.path.exists(f"/proc/{os.getpid()}/task/"
                                    f"{os.getpid()}/schedstat"),
                     "this system's /proc has no schedstat")
class RealProcessTest(unittest.TestCase):
    def test_a_thread_that_ends_between_samples(self):
        with subprocess.Popen([sys.executable, "-c", CHILD],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              text=True) as child:
            self.check_counts(child)

    def check_counts(self, child):
        try:
            self.assertEqual(child.stdout.readline().strip(), "ready")
            usage = benchmark.Usage([child.pid])
            child.stdin.write("go\n")
            child.stdin.flush()
            line = child.stdout.readline().split()
            self.assertEqual(line[0], "worked")
            worker = (child.pid, int(line[1]))
            usage.sample()
            self.assertIn(worker, usage.last)
            worked = usage.last[worker][0] - usage.first[worker][0]
            self.assertGreater(worked, 0)
            child.stdin.write("more\n")
            child.stdin.flush()
            self.assertEqual(child.stdout.readline().strip(), "ended")
            # join() returns before the system thread is gone: wait for its
            # /proc entry to go (a liveness bound, not a timing check).
            task = f"/proc/{worker[0]}/task/{worker[1]}"
            for _ in range(600):
                if not os.path.exists(task):
                    break
                time.sleep(0.05)
            self.assertFalse(os.path.exists(task))
            usage.sample()
            cpu, switches = usage.spent()
            self.assertGreaterEqual(usage.ended, 1)
            self.assertGreaterEqual(cpu, worked / 1e6)
            self.assertGreaterEqual(switches, 0)
            child.stdin.write("end\n")
            child.stdin.flush()
            self.assertEqual(child.wait(timeout=60), 0)
        finally:
            if child.poll() is None:
                child.kill()
                child.wait(timeout=60)


if __name__ == "__main__":
    unittest.main()
