#!/usr/bin/env python3
"""The start-up benchmark's report: what a run prints (phases beside the
reference's, the gap in milliseconds, system calls and Wine server requests
to "shown") is what its parser reads back, on a recorded output and on a
report made here; and the counting of system calls in an strace log stops
at the write that reports "shown"."""
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import startup_benchmark as benchmark  # noqa: E402

RECORDED = os.path.join(HERE, "testdata", "startup_benchmark_output.txt")


class RecordedReportTest(unittest.TestCase):
    def setUp(self):
        with open(RECORDED) as f:
            self.text = f.read()
        self.report = benchmark.parse_report(self.text)

    def test_pinning_runs_and_medians(self):
        self.assertEqual(self.report["pinning"], 0)
        self.assertEqual(self.report["runs"], 5)
        shown = self.report["shown"]
        for name in benchmark.PROGRAMS:
            first, third = self.report["quartiles"][name]
            self.assertLessEqual(first, shown[name], name)
            self.assertLessEqual(shown[name], third, name)

    def test_gap_and_ratios_agree_with_the_medians(self):
        shown = self.report["shown"]
        for name in ("reference", "minimal"):
            with self.subTest(over=name):
                self.assertAlmostEqual(self.report["gap"][name],
                                       shown["host"] - shown[name], places=1)
                self.assertAlmostEqual(self.report["ratio"][name],
                                       shown["host"] / shown[name], places=2)

    def test_phases_in_order_beside_the_reference(self):
        phases = self.report["phases"]
        self.assertEqual(list(phases), [key for key, _, _ in benchmark.PHASES])
        host_instants = [host for host, _ in phases.values()]
        self.assertEqual(host_instants[:-1], sorted(host_instants[:-1]))
        with_reference = [key for key, (_, reference) in phases.items()
                          if reference is not None]
        self.assertEqual(with_reference,
                         ["entry_point", "com_initialized", "shown"])
        self.assertEqual(phases["shown"][0], self.report["shown"]["host"])
        self.assertEqual(phases["shown"][1], self.report["shown"]["reference"])

    def test_system_calls_and_server_requests(self):
        counts = self.report["counts"]
        for name in benchmark.PROGRAMS:
            calls, requests = counts[name]
            self.assertGreater(requests, 0, name)
            self.assertLess(requests, calls, name)

    def test_a_missing_figure_is_named(self):
        for line_start, named in [("host gap:", "gap line"),
                                  ("  plugins registered", "plugins registered"),
                                  ("  Wine server requests", "server requests"),
                                  ("pinned:", "pinning line")]:
            with self.subTest(removed=line_start):
                text = "\n".join(line for line in self.text.splitlines()
                                 if not line.startswith(line_start))
                with self.assertRaisesRegex(ValueError, named):
                    benchmark.parse_report(text)


class FormattedReportTest(unittest.TestCase):
    def summary(self, counts):
        phases = {key: (10.0 * (i + 1), None) for i, (key, _, _)
                  in enumerate(benchmark.PHASES)}
        phases["entry_point"] = (10.0, 8.5)
        phases["com_initialized"] = (20.0, 17.5)
        phases["shown"] = (55.5, 50.0)
        return {
            "runs": 31,
            "shown": {"host": 55.5, "reference": 50.0, "minimal": 48.0},
            "quartiles": {"host": (54.0, 57.5), "reference": (49.0, 51.5),
                          "minimal": (47.0, 49.5)},
            "process": {"host": 140.4, "reference": 120.6, "minimal": 110.0},
            "phases": phases,
            "counts": counts,
            "round_ratio": {"reference": 1.062, "minimal": 1.094},
        }

    def test_parser_reads_back_what_the_report_prints(self):
        for counts in [{"host": (15126, 1400), "reference": (13470, 1200),
                        "minimal": (12000, 1100)}, None]:
            with self.subTest(counted=counts is not None):
                summary = self.summary(counts)
                text = "\n".join(
                    [benchmark.describe_cpus({1}), "run 1/31: ..."] +
                    benchmark.format_report(summary))
                report = benchmark.parse_report(text)
                self.assertEqual(report["pinning"], 1)
                self.assertEqual(report["runs"], 31)
                self.assertEqual(report["shown"], summary["shown"])
                self.assertEqual(report["quartiles"], summary["quartiles"])
                self.assertEqual(report["phases"], summary["phases"])
                self.assertEqual(report["gap"],
                                 {"reference": 5.5, "minimal": 7.5})
                self.assertEqual(report["ratio"],
                                 {"reference": 1.11, "minimal": 1.16})
                self.assertEqual(report["counts"], counts)
                self.assertEqual(report["round_ratio"],
                                 summary["round_ratio"])

    def test_unpinned_and_goal_verdicts(self):
        # The verdicts follow the rounds' ratios (here 1.062x and 1.094x),
        # not the ratios of the medians (1.11x and 1.16x).
        text = "\n".join([benchmark.describe_cpus({0, 1})] +
                         benchmark.format_report(self.summary(None)))
        self.assertIsNone(benchmark.parse_report(text)["pinning"])
        self.assertIn("host time to shown is NOT within 1.05x of the "
                      "reference's (per round)", text)
        self.assertIn("host time to shown is within 1.10x of the minimal "
                      "window's (per round)", text)

    def test_round_ratio_pairs_the_programs_of_each_round(self):
        # Three rounds, the second in a slow spell of the machine and the
        # reference slow alone in the third: the medians give 130/140, the
        # rounds' ratios (1.05, 1.049 and 0.93) give 150/143.
        shown = {"host": [105, 150, 130], "reference": [100, 143, 140],
                 "minimal": [100, 125, 120]}
        keys = {key for row in benchmark.PHASES for key in (row[0], row[2])
                if key}
        samples = {name: [dict({key: 1.0 for key in keys}, shown=value,
                               process=1000.0)
                          for value in values]
                   for name, values in shown.items()}
        summary = benchmark.summarise(samples, 3, None)
        self.assertEqual(summary["shown"]["host"], 130)
        self.assertEqual(summary["shown"]["reference"], 140)
        self.assertAlmostEqual(summary["round_ratio"]["reference"], 150 / 143)
        self.assertAlmostEqual(summary["round_ratio"]["minimal"], 130 / 120)


class CountToShownTest(unittest.TestCase):
    # Lines as strace -f -s 40 writes them, from the host's and the
    # reference's traces.
    TRACE = [
        '4711 execve("/usr/bin/wine", ["wine", "orvella.exe"], ...) = 0',
        '4711 write(5, "\\10\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0"..., 64) = 64',
        '4711 read(6, "\\0\\0\\0\\0"..., 64) = 64',
        '4712 read(8,  <unfinished ...>',
        '4711 writev(5, [{iov_base="\\34\\0\\0\\0\\20"..., iov_len=64}, '
        '{iov_base="C\\0:\\0"..., iov_len=16}], 2) = 80',
        '4712 <... read resumed>"\\1\\0", 64) = 2',
        '4711 --- SIGUSR1 {si_signo=SIGUSR1, si_code=SI_TKILL} ---',
        '4711 write(12, "frame 1\\n", 8) = 8',
    ]

    def test_counts_stop_at_the_shown_report(self):
        for marker in ['4711 write(12, "shown 52\\n", 9) = 9',
                       '4711 write(1, "entry 10\\ncom 12\\nshown 46\\n", 25)'
                       ' = 25']:
            with self.subTest(marker=marker):
                after = ['4711 write(5, "\\1"..., 64) = 64']
                self.assertEqual(
                    benchmark.count_to_shown(self.TRACE + [marker] + after),
                    (6, 2))

    def test_no_shown_report(self):
        # A line that only mentions "shown" is not the report.
        self.assertIsNone(benchmark.count_to_shown(
            self.TRACE + ['4711 write(12, "registrar shown_plugin\\n", 23)']))


if __name__ == "__main__":
    unittest.main()
