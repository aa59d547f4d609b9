#!/usr/bin/env python3
"""Tests of tools/soak.py: a failed run's own seed with its family alone
draws the same run again, and a chain's steps are judged as the soak must
judge them (bounded updates, a failure result with its message, no
sanitizer report, the chains it needs run first in its folder)."""
import argparse
import os
import sys
import tempfile
import unittest
from unittest import mock

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import soak  # noqa: E402


def python_step(name, code, updates=False, pass_expression=(), will_fail=False, world=""):
    environment = {"QUORVEL_SIM": os.path.join(world, "scenario.xml")} if updates else {}
    return soak.Step(name, [sys.executable, "-c", code], environment, [], "", 30.0, list(pass_expression), [],
                     will_fail)


def chain(name, family, faulted, *steps, needs=()):
    return soak.Chain(name, family, name, faulted, list(steps), list(needs))


class RepeatTest(unittest.TestCase):
    def test_a_runs_seed_with_its_family_alone_draws_the_same_chain(self):
        chains = {}
        for family in ("gs70", "zr", "si", "wireless"):
            for case, faulted in (("intact", False), ("map", False), ("unplug", True), ("reboot", True)):
                name = f"flash_e2e_{family}_{case}"
                chains[name] = chain(name, family, faulted)
        families = sorted({c.family for c in chains.values()})
        seeds = soak.run_seeds(97, 300)
        self.assertEqual(seeds[0], 97)
        drawn = [soak.choose(chains, families, seed) for seed in seeds]
        for seed, run in zip(seeds, drawn):
            self.assertIs(soak.choose(chains, [run.family], seed), run)
        faulted = sum(run.faulted for run in drawn)
        self.assertTrue(60 < faulted < 140, faulted)
        self.assertEqual(len({run.family for run in drawn}), len(families))


class JudgingTest(unittest.TestCase):
    def setUp(self):
        self.build = tempfile.mkdtemp()
        self.fixtures = os.path.join(self.build, soak.FIXTURES_FOLDER)

    def judge(self, run, chains=(), bound=None):
        runner = soak.Runner(self.build, {c.name: c for c in (*chains, run)}, lambda line: None)
        passed, detail, _ = runner.run_chain(run, bound)
        return passed, detail

    def test_steps_are_judged(self):
        failed = "print('result 0x80009000'); import sys; sys.exit(1)"
        message = "print('qv_flash_update: the update failed: (Code 80009000) the device did not answer')"
        cases = [
            ("clean", python_step("update", "print('result 0x00000000')", True, ["result 0x00000000"]), None, ""),
            ("failure without a message", python_step("update", failed, True, ["result 0x8"]), None,
             "update: result 0x80009000 without a message"),
            ("past the bound", python_step("update", "import time; time.sleep(3)", True), 0.5,
             "update: no end within 0.5 s"),
            ("sanitizer report", python_step("check", "print('==1==ERROR: AddressSanitizer: heap-use-after-free')"),
             None, "check: sanitizer report"),
            ("expected output missing", python_step("update", "print('result 0x00000000')", True, ["result 0x8"]),
             None, "update: exit 0: result 0x00000000"),
            ("check that must fail fails", python_step("check", "import sys; sys.exit(1)", will_fail=True), None, ""),
            ("check that must fail passes", python_step("check", "pass", will_fail=True), None, "check: exit 0: "),
        ]
        for name, step, bound, detail in cases:
            with self.subTest(name):
                passed, got = self.judge(chain("c", "f", False, step), bound=bound)
                self.assertEqual((passed, got), (not detail, detail))

    def test_a_failed_update_is_followed_by_a_clean_one_in_the_world_without_the_fault(self):
        world = os.path.join(self.fixtures, "gs70_reboot")
        first = ("import os, sys\n"
                 "if os.environ['QUORVEL_SIM'].endswith('/scenario.xml'):\n"
                 "    print('qv_flash_update: the update failed: (Code 80009000) the device did not answer')\n"
                 "    print('result 0x80009000')\n"
                 "    sys.exit(1)\n")
        cases = [
            ("updated again", ["scenario.xml", "scenario-again.xml"], "print('result 0x00000000')", ""),
            ("not updated again", ["scenario.xml", "scenario-again.xml"],
             "print('result 0x80009000'); sys.exit(1)", "update (again): exit 1: result 0x80009000"),
            ("no world without the fault", ["scenario.xml"], "", "reboot: no world without the fault to update "
             "the device again in"),
        ]
        for name, worlds, again, detail in cases:
            with self.subTest(name):
                write = python_step("fixture", f"import os; os.makedirs({world!r}, exist_ok=True)\n"
                                    f"for name in {worlds!r}: open(os.path.join({world!r}, name), 'w')")
                update = python_step("update", first + again, True, ["result 0x80009000"], world=world)
                passed, got = self.judge(chain("reboot", "gs70", True, write, update))
                self.assertEqual((passed, got), (not detail, detail))

    def test_a_chain_runs_the_chains_it_needs_first_in_its_own_folder(self):
        saved = os.path.join(self.fixtures, "tones", "saved.qvb")
        write = python_step("save", f"import os; os.makedirs(os.path.dirname({saved!r})); open({saved!r}, 'w')")
        read = python_step("load", f"open({saved!r})")
        first = chain("first", "zr", False, write)
        second = chain("second", "zr", True, read, needs=["first"])
        self.assertEqual(self.judge(second, [first]), (True, ""))
        self.assertFalse(os.path.exists(saved))
        self.assertFalse(self.judge(chain("alone", "zr", True, read))[0])


class WindowTest(unittest.TestCase):
    """The window program's lines join the table; its exit status counts
    even when every line it printed passed."""

    def window_runs(self, lines, status):
        build = tempfile.mkdtemp()
        program = os.path.join(build, "tandrel", "ui", "tests", "soak_window")
        os.makedirs(os.path.dirname(program))
        with open(program, "w") as out:
            out.write("#!/bin/sh\n" + "".join(f"echo '{line}'\n" for line in lines) + f"exit {status}\n")
        os.chmod(program, 0o755)
        arguments = argparse.Namespace(runs=len(lines), seed=7)
        with mock.patch.dict(os.environ, {"DISPLAY": ":0"}):
            outcomes, repeat = soak.window_runs(arguments, build, lambda line: None)
        return [(o.family, o.fault, o.seed, o.passed, o.detail, repeat(o)) for o in outcomes]

    def test_lines_and_status(self):
        cases = [
            ("all passed", ["RUN 1 family=gs70 fault=cancel result=pass seed=7",
                            "a line of its own log", "RUN 2 family=zr fault=unplug result=pass seed=99"], 0,
             [("gs70", "cancel", 7, True, "", "script/soak --window 1 --seed 7"),
              ("zr", "unplug", 99, True, "", "script/soak --window 1 --seed 99")]),
            ("one failed", ["RUN 1 family=si fault=quit result=fail seed=12 detail=the window stayed open"], 1,
             [("si", "quit", 12, False, "the window stayed open", "script/soak --window 1 --seed 12")]),
            ("crashed after its lines", ["RUN 1 family=si fault=none result=pass seed=7"], 134,
             [("si", "none", 7, True, "", "script/soak --window 1 --seed 7"),
              ("window", "program", 7, False, "soak_window exited 134", "script/soak --window 1 --seed 7")]),
        ]
        for name, lines, status, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.window_runs(lines, status), expected)


if __name__ == "__main__":
    unittest.main()
