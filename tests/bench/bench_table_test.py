#!/usr/bin/env python3
"""scripts/bench-table over a build folder of stand-in benchmark programs."""

import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

SCRIPT = Path(__file__).resolve().parents[2] / "scripts" / "bench-table"


def row(measure, ours, reference, unit="ms", goal="null", met="null", extra=', "done": true'):
    return (f'printf \'BENCH-ROW\\t{{"measure":"{measure}","ours":{ours},"reference":{reference},'
            f'"unit":"{unit}","goal":{goal},"met":{met}{extra}}}\\n\'')


# name -> shell body
PROGRAMS = {
    "tv_bench_stand_in_good": "\n".join([
        "echo a free-form line",
        row("goal met", 1.5, 1.2, goal='"< 5 ms"', met="true"),
        row("goal missed", 117, 76, goal='"< 100 ms"', met="false"),
        row("no goal | no reference", 0.013, "null"),
        row("ratio at the floor", 0.95, 1),
        row("ratio under a device reference", 0.2, 1, extra=', "done": true, "reference_floor": false'),
    ]),
    "tv_bench_stand_in_broken_rows": "\n".join([
        row("run failed", 0.5, 0.2, goal='"< 5 ms added"', met="true",
            extra=', "done": false, "why": "no final text"'),
        row("unchecked", 0.5, 0.2, extra=""),
        row("faster than its reference", 0.9, 1, goal='"< 5 ms"', met="true",
            extra=', "done": true, "reference_name": "cp -r"'),
    ]),
    "tv_bench_stand_in_crash": row("before the crash", 2, "null", unit="s") + "\nkill -SEGV $$",
    "tv_bench_stand_in_exit": row("before the exit", 3, "null") + "\nexit 3",
    "tv_bench_stand_in_silent": "echo only free-form lines",
    "tv_bench_stand_in_garbled": "printf 'BENCH-ROW\\t{\"measure\": \\n'",
    # A helper other benchmarks start: never run on its own.
    "tv_bench_tray_reference": row("helper row", 1, 1),
}


class BenchTableTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.build = Path(self.dir.name)
        (self.build / "bench").mkdir()
        for name, body in PROGRAMS.items():
            p = self.build / "bench" / name
            p.write_text("#!/bin/sh\n" + body + "\n")
            p.chmod(0o755)
        self.doc = self.build / "benchmarks.md"
        self.doc.write_text("# Benchmarks\n\nkept text\n<!-- bench-table:begin -->\nold table\n"
                            "<!-- bench-table:end -->\nafter\n")

    def tearDown(self):
        self.dir.cleanup()

    def run_table(self):
        done = subprocess.run([sys.executable, str(SCRIPT), "run", str(self.build), "--markdown", str(self.doc)],
                              capture_output=True, text=True, timeout=120)
        lines = {line.split("  ")[0]: line.split() for line in done.stdout.splitlines()}
        return done, lines

    def test_rows_and_runs_that_did_not_run_through(self):
        done, lines = self.run_table()
        self.assertEqual(done.returncode, 1, done.stderr)
        cases = [
            # measure, expected cells at the end of its line
            ("goal met", ["1.50", "ms", "1.20", "ms", "1.250", "<", "5", "ms", "met"]),
            ("goal missed", ["117", "ms", "76.0", "ms", "1.539", "<", "100", "ms", "missed"]),
            ("no goal | no reference", ["0.013", "ms", "—", "—", "—", "—"]),
            ("ratio at the floor", ["0.950", "—", "—"]),
            ("ratio under a device reference", ["0.200", "—", "—"]),
            # A row's own run failed, its work went unchecked, or its reference does less: missed
            # whatever its goal says, and the measure says why.
            ("run failed [not done: no final text]", ["2.500", "<", "5", "ms", "added", "missed"]),
            ("unchecked [its work was not checked]", ["2.500", "—", "missed"]),
            ("faster than its reference [ratio below 0.95: fix the reference (cp -r)]",
             ["0.900", "<", "5", "ms", "missed"]),
            ("before the crash", ["2.00", "s", "—", "—", "—", "—"]),
            ("tv_bench_stand_in_crash: killed by signal 11", ["missed"]),
            ("before the exit", ["3.00", "ms", "—", "—", "—", "—"]),
            ("tv_bench_stand_in_exit: exited with status 3", ["missed"]),
            ("tv_bench_stand_in_silent: printed no rows", ["missed"]),
            ("tv_bench_hotkey: program missing (not built)", ["missed"]),
        ]
        for measure, tail in cases:
            with self.subTest(measure=measure):
                self.assertIn(measure, lines, done.stdout)
                self.assertEqual(lines[measure][-len(tail):], tail)
        garbled = [m for m in lines if m.startswith("tv_bench_stand_in_garbled: unreadable row")]
        self.assertEqual(len(garbled), 1, done.stdout)
        self.assertNotIn("helper row", done.stdout)
        self.assertTrue((self.build / "bench-logs" / "tv_bench_stand_in_good.log").read_text()
                        .startswith("a free-form line"))

    def test_exit_status_fails_on_rows_not_to_trust(self):
        for name, code in [("tv_bench_stand_in_good", 0), ("tv_bench_stand_in_broken_rows", 1)]:
            with self.subTest(name=name):
                log = self.build / f"{name}.log"
                log.write_text(subprocess.run([str(self.build / "bench" / name)], capture_output=True,
                                              text=True).stdout)
                done = subprocess.run([sys.executable, str(SCRIPT), "table", str(log)], capture_output=True, text=True)
                self.assertEqual(done.returncode, code, done.stdout)

    def test_markdown_replaces_its_block_and_keeps_the_page(self):
        for _ in range(2):
            self.run_table()
        text = self.doc.read_text()
        self.assertTrue(text.startswith("# Benchmarks\n\nkept text\n<!-- bench-table:begin -->\nLast run: "))
        self.assertTrue(text.endswith("<!-- bench-table:end -->\nafter\n"))
        self.assertEqual(text.count("<!-- bench-table:begin -->"), 1)
        self.assertNotIn("old table", text)
        self.assertIn("| no goal \\| no reference | 0.013 ms | — | — | — | — |", text)
        self.assertIn("Machine: ", text)


if __name__ == "__main__":
    unittest.main()
