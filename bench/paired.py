"""Paired benchmarks for Python, the same rules as paired.h: each figure is measured beside its
peer in one process, in rounds that alternate which side runs first, and is the median of the
per-round ratios; each prints its figure with its goal, and with BENCH_RESULTS set appends the
line that scripts/bench turns into the README's speed table.

    suite = paired.Suite("python_bench")
    suite.pair("Step / sqlite3 step", 1.3, ("our step", step), ("sqlite3's step", raw_step))
    sys.exit(suite.run())

Arguments of the program: --filter=TEXT, --rounds=N, --round-ms=N, --list.
"""

import os
import statistics
import sys
import time


class Suite:
    def __init__(self, program, argv=None):
        self.program = program
        self.filter = ""
        self.rounds = 15
        self.round_ms = 40
        self.list_only = False
        self.entries = []
        for argument in (sys.argv[1:] if argv is None else argv):
            if argument.startswith("--filter="):
                self.filter = argument[len("--filter="):]
            elif argument.startswith("--rounds="):
                self.rounds = max(1, int(argument[len("--rounds="):]))
            elif argument.startswith("--round-ms="):
                self.round_ms = max(1, int(argument[len("--round-ms="):]))
            elif argument == "--list":
                self.list_only = True
            else:
                sys.exit("%s: unknown argument %r" % (program, argument))

    def pair(self, name, goal, measured, against, rounds=None):
        """measured and against are (label, operation) or a function that makes both when the
        benchmark runs: lambda: ((label, operation), (label, operation)). goal: the ratio not to
        exceed, or None for a figure only stated."""
        self.entries.append((name, goal, measured, against, rounds))

    def _count(self, operation, round_seconds):
        count = 1
        while True:
            took = _timed(operation, count)
            if took >= round_seconds / 8 or count >= 1 << 30:
                return max(1, int(round_seconds / max(took / count, 1e-10)) + 1)
            count *= 8

    def run(self):
        status = 0
        missed = 0
        ran = 0
        for name, goal, measured, against, rounds in self.entries:
            if self.filter and self.filter not in name:
                continue
            if self.list_only:
                print(name)
                continue
            try:
                if callable(measured):
                    measured, against = measured()
                (measured_label, a), (against_label, b) = measured, against
                seconds = self.round_ms / 1000
                count_a, count_b = self._count(a, seconds), self._count(b, seconds)
                times_a, times_b, ratios = [], [], []
                for r in range(rounds or self.rounds):
                    if r % 2 == 0:
                        ta, tb = _timed(a, count_a), _timed(b, count_b)
                    else:
                        tb, ta = _timed(b, count_b), _timed(a, count_a)
                    times_a.append(ta / count_a)
                    times_b.append(tb / count_b)
                    ratios.append((ta / count_a) / (tb / count_b))
                ratio = statistics.median(ratios)
            except Exception as error:  # the other benchmarks still run
                print("%s: %s: %s" % (self.program, name, error), file=sys.stderr)
                status = 1
                continue
            ran += 1
            met = goal is None or ratio <= goal
            missed += not met
            verdict = "stated" if goal is None else ("met" if met else "missed")
            # A figure within rounding of its goal gets a third decimal (1.104x, not 1.10x).
            near_goal = goal is not None and abs(ratio - goal) < 0.005
            figure = ("%.3fx" if near_goal else "%.2fx") % ratio
            print("%-62s %12s  goal %-12s %s" % (
                name, figure, "stated" if goal is None else "<= %gx" % goal,
                "" if goal is None else ("met" if met else "MISSED")))
            print("    %s: %.2f us   against %s: %.2f us" % (
                measured_label, statistics.median(times_a) * 1e6, against_label,
                statistics.median(times_b) * 1e6))
            results = os.environ.get("BENCH_RESULTS")
            if results:
                with open(results, "a", encoding="utf-8") as out:
                    out.write("\t".join(_field(f) for f in (
                        self.program, name, measured_label, against_label,
                        "stated" if goal is None else "ratio", "%g" % (goal or 0),
                        "%.6g" % ratio, figure, verdict)) + "\n")
        if not self.list_only:
            print("%s: %d benchmarks, %d goal%s missed" % (
                self.program, ran, missed, "" if missed == 1 else "s"))
        return status


def _timed(operation, count):
    start = time.perf_counter()
    for _ in range(count):
        operation()
    return time.perf_counter() - start


def _field(text):
    return str(text).replace("\t", " ").replace("\n", " ")
