#!/usr/bin/env python3
"""Many simulated updates in a row, each one of the end-to-end chains that
tools/flashupdate/tests/CMakeLists.txt declares, run as CTest runs it (the
same generator, updater run, checker and expected output) in a folder of its
own, its family and fault drawn from a seeded generator.

Each run is judged as its chain judges it, and more: its updates end within
ten times the family's clean update, print no sanitizer report, and a run
that ended in a failure result says why on a line of its own. A fault of
the device or its link that ended a chain's only update is followed by a
clean run in the world the chain's generator writes without the fault
(scenario-again.xml, or scenario-replug.xml with the device as the fault
left it), which must succeed and pass the checker.

With --window the runs are the window program's (soak_window in the build
tree), whose lines join the same table.

Prints one line per run, then the table family x fault with runs and passed,
then for each failed run its seed and the command that repeats it; exits 1
when a run failed, 2 on bad arguments.
"""

import argparse
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from concurrent.futures import ThreadPoolExecutor
from collections import OrderedDict
from dataclasses import dataclass, field
from pathlib import Path

CHAIN_TEST = re.compile(r"^(flash|usb|tolvex)_e2e_")
FIXTURES_FOLDER = "tools/flashupdate/tests/e2e"
# The fixture arguments that switch on a fault of the simulated world.
FAULT_ARGUMENTS = ("--case", "--fault", "--memory-fault", "--patch-case", "--wrong-image", "--record-offset",
                   "--record-length", "--no-restore-file")
# A fault the Tolvex stand-in is told to make.
STAND_IN_FAULT = '"cmd": "fault"'

SANITIZER_REPORT = re.compile(r"ERROR: (Address|Leak|Memory|Thread)Sanitizer|runtime error: |SUMMARY: \w+Sanitizer")
FAILURE_RESULT = re.compile(r"^result (0x[0-9A-F]{8})$", re.M)
FAILURE_MESSAGE = re.compile(r"^qv_flash_update: \S.*$", re.M)
# How many times the family's clean update a run's update may take.
CLEAN_DURATION_FACTOR = 10
# The least bound, for families whose clean update is over in a blink.
LEAST_BOUND_S = 5.0
# The faults of the update file or of the server, not of the device or its link.
NOT_DEVICE_FAULT = re.compile(r"wrong|other|truncated|past|bad_|word_size|header|refused|damaged|not_restored|"
                              r"no_server")
WINDOW_LINE = re.compile(r"^RUN (\d+) family=(\S+) fault=(\S+) result=(pass|fail) seed=(\d+)(?: detail=(.*))?$")


@dataclass
class Step:
    name: str
    command: list
    environment: dict
    modifications: list
    working_directory: str
    timeout: float
    pass_expression: list
    fail_expression: list
    will_fail: bool

    def updates(self):
        return "QUORVEL_SIM" in self.environment


@dataclass
class Chain:
    name: str
    family: str
    fault: str
    faulted: bool
    steps: list = field(default_factory=list)
    # The chains whose steps write what this one reads (a saved bundle).
    needs: list = field(default_factory=list)


    def updates(self):
        return [s for s in self.steps if s.updates()]

    def takes_second_run(self):
        """A fault of the device or its link that may end the chain's only
        update; a file the update refuses, or a server that is not there, is
        no fault of the device."""
        return self.faulted and len(self.updates()) == 1 and not NOT_DEVICE_FAULT.search(self.fault)


@dataclass
class Outcome:
    family: str
    fault: str
    seed: int
    passed: bool
    detail: str = ""


def family_and_fault(chain_name):
    """gs70_unplug is the gs70 family's fault unplug; the USB engines' chains
    are families of their own (usb_pl49), the Tolvex chains one family."""
    prefix, rest = re.match(r"^(flash|usb|tolvex)_e2e_(.*)$", chain_name).groups()
    if prefix == "tolvex":
        return "tolvex", rest
    family, _, fault = rest.partition("_")
    if prefix == "usb":
        family = "usb_" + family
    return family, fault or family


def properties_of(test):
    return {p["name"]: p["value"] for p in test.get("properties", [])}


def chain_key(test_name, props):
    """The chain a test belongs to: the one of its CTest fixtures' names
    without its last part (<prefix>_<name>_fixture)."""
    fixtures = [f for f in props.get("FIXTURES_SETUP", []) + props.get("FIXTURES_REQUIRED", [])
                if CHAIN_TEST.match(f)]
    if not fixtures:
        return test_name
    return fixtures[0].rsplit("_", 1)[0]


def load_chains(build):
    listing = subprocess.run(["ctest", "--show-only=json-v1"], cwd=build, capture_output=True, text=True, check=True)
    tests = json.loads(listing.stdout)["tests"]
    chains = OrderedDict()
    outside = set()
    chain_of = {}
    for test in tests:
        name = test["name"]
        if not CHAIN_TEST.match(name) or "command" not in test:
            continue
        props = properties_of(test)
        environment = dict(item.split("=", 1) for item in props.get("ENVIRONMENT", []))
        step = Step(name, test["command"], environment, props.get("ENVIRONMENT_MODIFICATION", []),
                    props.get("WORKING_DIRECTORY", ""),
                    float(props.get("TIMEOUT", 1500)), props.get("PASS_REGULAR_EXPRESSION", []),
                    props.get("FAIL_REGULAR_EXPRESSION", []), bool(props.get("WILL_FAIL", False)))
        key = chain_key(name, props)
        if key not in chains:
            family, fault = family_and_fault(key)
            chains[key] = Chain(key, family, fault, False)
        chains[key].steps.append(step)
        outside.update(d for d in props.get("DEPENDS", []) if not CHAIN_TEST.match(d))
        chain_of[name] = key
        for other in props.get("DEPENDS", []):
            if CHAIN_TEST.match(other) and chain_of.get(other, key) != key and chain_of[other] not in chains[key].needs:
                chains[key].needs.append(chain_of[other])
    for chain in chains.values():
        arguments = [a for s in chain.steps if not s.updates() for a in s.command]
        expected = chain.updates()[0].pass_expression if chain.updates() else []
        chain.faulted = (any(a in FAULT_ARGUMENTS and not is_intact_case(arguments, i) for i, a in enumerate(arguments))
                         or any(s.will_fail for s in chain.steps)
                         or any(STAND_IN_FAULT in a for s in chain.updates() for a in s.command)
                         or any("result" in e and "0x00000000" not in e for e in expected))
        if chain.takes_second_run():
            ask_for_second_world(chain)
    return chains, sorted(outside), tests


def ask_for_second_world(chain):
    """The flash fixture generator writes the device's world after an
    unplug (scenario-replug.xml) for other faults only when asked."""
    for step in chain.steps:
        if (any(a.endswith("gen_midi_fixture.py") for a in step.command) and "--replug" not in step.command
                and not any(e in step.command for e in ("pianetta", "osmar"))):
            step.command = step.command + ["--replug"]


def again_path(argument, world, kind):
    """A file the first run writes into its dump folder (a saved bundle) goes
    into the second run's."""
    if argument.startswith("dump/"):
        return f"dump-{kind}/" + argument[len("dump/"):]
    dump = os.path.join(world, "dump") + "/"
    if argument.startswith(dump):
        return os.path.join(world, f"dump-{kind}", argument[len(dump):])
    return argument


def modify_environment(environment, modifications):
    """CTest's ENVIRONMENT_MODIFICATION entries (NAME=op:value)."""
    for entry in modifications:
        name, _, change = entry.partition("=")
        operation, _, value = change.partition(":")
        if operation == "unset":
            environment.pop(name, None)
        elif operation == "set":
            environment[name] = value
        elif operation == "string_append":
            environment[name] = environment.get(name, "") + value
        elif operation == "string_prepend":
            environment[name] = value + environment.get(name, "")
        elif operation in ("path_list_append", "path_list_prepend"):
            parts = [p for p in environment.get(name, "").split(os.pathsep) if p]
            parts = parts + [value] if operation == "path_list_append" else [value] + parts
            environment[name] = os.pathsep.join(parts)
        elif operation == "reset":
            if name in os.environ:
                environment[name] = os.environ[name]
            else:
                environment.pop(name, None)
        else:
            raise ValueError(f"environment modification {entry!r} is not known here")


def is_intact_case(arguments, index):
    """A fault switch set to no fault."""
    return index + 1 < len(arguments) and arguments[index + 1] in ("intact", "none")


class Runner:
    """Runs the chains' steps in folders of their own, bounding each update
    at ten times its family's clean update."""

    def __init__(self, build, chains, log):
        self.build = Path(build).resolve()
        self.chains = chains
        self.log = log
        self.clean_duration = {}
        self.calibrating = {family: threading.Lock() for family in {c.family for c in chains.values()}}

    def fixtures_folder(self):
        return str(self.build / FIXTURES_FOLDER)

    def rewrite(self, text, folder):
        return text.replace(self.fixtures_folder(), folder)

    def run_step(self, step, folder, bound):
        command = [self.rewrite(a, folder) for a in step.command]
        environment = dict(os.environ)
        environment.update({k: self.rewrite(v, folder) for k, v in step.environment.items()})
        modify_environment(environment, step.modifications)
        cwd = self.rewrite(step.working_directory, folder) if step.working_directory else folder
        os.makedirs(cwd, exist_ok=True)
        started = time.monotonic()
        try:
            done = subprocess.run(command, env=environment, cwd=cwd, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, timeout=bound, errors="replace")
        except subprocess.TimeoutExpired as expired:
            output = expired.output or b""
            if isinstance(output, bytes):
                output = output.decode(errors="replace")
            return False, time.monotonic() - started, output, f"{step.name}: no end within {bound:.1f} s"
        elapsed = time.monotonic() - started
        output = done.stdout
        if SANITIZER_REPORT.search(output):
            return False, elapsed, output, f"{step.name}: sanitizer report"
        # CTest's expressions: "." takes a newline too, paths are the fixtures' own.
        if step.pass_expression:
            passed = any(re.search(self.rewrite(e, folder), output, re.S) for e in step.pass_expression)
        else:
            passed = done.returncode == 0
        if any(re.search(self.rewrite(e, folder), output, re.S) for e in step.fail_expression):
            passed = False
        if step.will_fail:
            passed = not passed
        if not passed:
            last = " | ".join(output.strip().splitlines()[-4:])
            return False, elapsed, output, f"{step.name}: exit {done.returncode}: {last}"
        return True, elapsed, output, ""

    def steps_of(self, chain):
        """The steps of the chains it needs, then its own."""
        steps = []
        for other in chain.needs:
            steps += [s for s in self.steps_of(self.chains[other]) if s not in steps]
        return steps + chain.steps

    def run_chain(self, chain, bound_for_update):
        """(passed, detail, seconds of its updates)."""
        with tempfile.TemporaryDirectory(prefix="soak-") as folder:
            update_seconds = 0.0
            failed_update = None
            for step in self.steps_of(chain):
                bound = bound_for_update if step.updates() and bound_for_update else step.timeout
                passed, elapsed, output, detail = self.run_step(step, folder, bound)
                if step.updates():
                    update_seconds += elapsed
                if not passed:
                    return False, detail, update_seconds
                if step.updates() and step is chain.updates()[0]:
                    result = FAILURE_RESULT.search(output)
                    if result and result.group(1) != "0x00000000":
                        if not FAILURE_MESSAGE.search(output):
                            return False, f"{step.name}: result {result.group(1)} without a message", update_seconds
                        failed_update = step
            if failed_update is not None and chain.takes_second_run():
                passed, detail = self.run_again(chain, failed_update, folder, bound_for_update)
                if not passed:
                    return False, detail, update_seconds
            return True, "", update_seconds

    def run_again(self, chain, update, folder, bound):
        """After a fault of the device or its link ended the chain's only
        update: a clean run in the world its generator wrote for that (the
        device again without the fault) must succeed, and its checker pass
        on what that run left."""
        world = os.path.dirname(self.rewrite(update.environment["QUORVEL_SIM"], folder))
        kind = next((k for k in ("again", "replug") if os.path.exists(os.path.join(world, f"scenario-{k}.xml"))), None)
        if kind is None:
            return False, f"{chain.name}: no world without the fault to update the device again in"
        log = os.path.join(world, "run.log")
        command = [again_path(self.rewrite(a, folder).replace(log, os.path.join(world, f"{kind}.log")), world, kind)
                   for a in update.command]
        environment = dict(update.environment, QUORVEL_SIM=os.path.join(world, f"scenario-{kind}.xml"))
        again = Step(f"{update.name} ({kind})", command, environment, update.modifications, update.working_directory,
                     update.timeout, [r"(^|\n)result:? 0x00000000\n"], [r"(^|\n)exit [1-9]"], False)
        passed, _, _, detail = self.run_step(again, folder, bound or update.timeout)
        if not passed:
            return False, detail
        check = next((s for s in chain.steps if any(a.endswith("check_fw_dump.py") for a in s.command)), None)
        if check is None:
            return True, ""
        truth_again = os.path.join(world, "truth-again")
        arguments = []
        for argument in (self.rewrite(a, folder) for a in check.command):
            if argument == os.path.join(world, "dump"):
                argument = os.path.join(world, f"dump-{kind}")
            elif argument == os.path.join(world, "truth") and os.path.isdir(truth_again):
                argument = truth_again
            arguments.append(argument)
        if "--expect" in arguments:
            del arguments[arguments.index("--expect"):arguments.index("--expect") + 2]
        checked = Step(f"{check.name} ({kind})", arguments, check.environment, check.modifications,
                       check.working_directory, check.timeout, [], [], False)
        passed, _, _, detail = self.run_step(checked, folder, check.timeout)
        return passed, detail

    def clean_chain(self, family):
        return next((c for c in self.chains.values() if c.family == family and not c.faulted), None)

    def run(self, chain):
        """(passed, detail) of one run, bounded by the family's clean runs."""
        passed, detail, seconds = self.run_chain(chain, self.bound(chain.family))
        if passed and not chain.faulted:
            self.note_clean(chain.family, seconds)
        return passed, detail

    def note_clean(self, family, seconds):
        with self.calibrating[family]:
            if seconds and seconds > (self.clean_duration.get(family) or 0):
                self.clean_duration[family] = seconds

    def bound(self, family):
        """Ten times the longest clean update of the family so far, so that
        a machine under load stretches the bound as it stretches the clean
        runs; the family's first clean chain is run for it at first. None
        when the family has no clean chain."""
        with self.calibrating[family]:
            if family not in self.clean_duration:
                self.clean_duration[family] = self.measure_clean(family)
            seconds = self.clean_duration[family]
        if not seconds:
            return None
        return max(CLEAN_DURATION_FACTOR * seconds, LEAST_BOUND_S)

    def measure_clean(self, family):
        chain = self.clean_chain(family)
        if chain is None:
            return None
        passed, detail, seconds = self.run_chain(chain, None)
        if not passed:
            self.log(f"clean run of {family} ({chain.name}) failed: {detail}")
        return seconds


def choose(chains, families, seed):
    """The run of one seed: its family, then a faulted chain of it on about
    a third of the runs, else a clean one; each draw from its own generator,
    so that the seed alone, with the same families, repeats the run."""
    family = random.Random(f"{seed}:family").choice(families)
    of_family = [c for c in chains.values() if c.family == family]
    faulted = [c for c in of_family if c.faulted]
    clean = [c for c in of_family if not c.faulted]
    picker = random.Random(f"{seed}:fault")
    pool = faulted if faulted and (not clean or picker.random() < 1 / 3) else clean
    return picker.choice(pool)


def run_seeds(first_seed, count):
    """The seed of each run: the first is the given one, so that a run's own
    seed with a count of 1 repeats it."""
    generator = random.Random(first_seed)
    seeds = [first_seed]
    while len(seeds) < count:
        seeds.append(generator.randrange(1, 2**31))
    return seeds


def command_runs(arguments, build, log):
    chains, outside, tests = load_chains(build)
    families = sorted({c.family for c in chains.values() if c.faulted})
    if arguments.families:
        wanted = arguments.families.split(",")
        unknown = [f for f in wanted if f not in {c.family for c in chains.values()}]
        if unknown:
            print(f"soak: no such family: {', '.join(unknown)}; families: {', '.join(families)}", file=sys.stderr)
            return None
        families = wanted
    runner = Runner(build, chains, log)
    by_name = {t["name"]: t for t in tests}
    for name in outside:
        test = by_name[name]
        done = subprocess.run(test["command"], cwd=properties_of(test).get("WORKING_DIRECTORY", build),
                              capture_output=True, text=True)
        if done.returncode != 0:
            log(f"{name} failed: {done.stdout}{done.stderr}")

    def one_run(index, seed):
        chain = choose(chains, families, seed)
        passed, detail = runner.run(chain)
        line = f"RUN {index} family={chain.family} fault={chain.fault} result={'pass' if passed else 'fail'} seed={seed}"
        log(line + (f" detail={detail}" if detail else ""))
        return Outcome(chain.family, chain.fault, seed, passed, detail)

    with ThreadPoolExecutor(arguments.jobs) as pool:
        outcomes = list(pool.map(one_run, range(1, arguments.runs + 1), run_seeds(arguments.seed, arguments.runs)))
    return outcomes, lambda o: f"script/soak 1 --seed {o.seed} --families {o.family}"


def window_runs(arguments, build, log):
    program = Path(build) / "tandrel/ui/tests/soak_window"
    if not os.access(program, os.X_OK):
        print(f"soak: {program} is not built", file=sys.stderr)
        return None
    command = [str(program), "--runs", str(arguments.runs), "--seed", str(arguments.seed)]
    if not os.environ.get("DISPLAY") and shutil.which("xvfb-run"):
        command = ["xvfb-run", "-a"] + command
    outcomes = []
    with subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          errors="replace") as process:
        for line in process.stdout:
            line = line.rstrip("\n")
            log(line)
            match = WINDOW_LINE.match(line)
            if match:
                _, family, fault, result, seed, detail = match.groups()
                outcomes.append(Outcome(family, fault, int(seed), result == "pass", detail or ""))
    if process.returncode != 0 and all(o.passed for o in outcomes):
        outcomes.append(Outcome("window", "program", arguments.seed, False, f"soak_window exited {process.returncode}"))
    return outcomes, lambda o: f"script/soak --window 1 --seed {o.seed}"


def report(outcomes, repeat):
    table = OrderedDict()
    for outcome in sorted(outcomes, key=lambda o: (o.family, o.fault)):
        runs, passed = table.get((outcome.family, outcome.fault), (0, 0))
        table[(outcome.family, outcome.fault)] = (runs + 1, passed + outcome.passed)
    width = max([len("family"), *(len(f) for f, _ in table)])
    fault_width = max([len("fault"), *(len(f) for _, f in table)])
    print(f"{'family':<{width}}  {'fault':<{fault_width}}  {'runs':>5}  {'passed':>6}")
    for (family, fault), (runs, passed) in table.items():
        print(f"{family:<{width}}  {fault:<{fault_width}}  {runs:>5}  {passed:>6}")
    failed = [o for o in outcomes if not o.passed]
    total_passed = len(outcomes) - len(failed)
    print(f"{len(outcomes)} runs, {total_passed} passed, {len(failed)} failed")
    for outcome in failed:
        print(f"failed: seed {outcome.seed} {outcome.family} {outcome.fault}: {repeat(outcome)}")
        print(f"        {outcome.detail}")
    return not failed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("runs", nargs="?", type=int)
    parser.add_argument("--seed", type=int)
    parser.add_argument("--families")
    parser.add_argument("--window", action="store_true")
    parser.add_argument("--build", required=True)
    parser.add_argument("--jobs", type=int, default=1, help="runs at once")
    arguments = parser.parse_args()
    if arguments.runs is None:
        arguments.runs = 100 if arguments.window else 1000
    if arguments.runs < 1:
        parser.error("the number of runs must be at least 1")
    if arguments.seed is None:
        arguments.seed = random.SystemRandom().randrange(1, 2**31)
    if arguments.window and arguments.families:
        parser.error("--families is for the command-line runs")
    print(f"soak: {arguments.runs} runs, seed {arguments.seed}, build {arguments.build}", flush=True)

    printing = threading.Lock()

    def log(line):
        with printing:
            print(line, flush=True)

    runs = window_runs if arguments.window else command_runs
    done = runs(arguments, arguments.build, log)
    if done is None:
        return 2
    outcomes, repeat = done
    return 0 if report(outcomes, repeat) else 1


if __name__ == "__main__":
    sys.exit(main())
