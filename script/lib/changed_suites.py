#!/usr/bin/env python3
"""Chooses the suites of a configured build that what changed since a commit
can reach, so a sanitizer build can build and run only those.

    changed_suites.py BUILD_DIR SINCE --out PREFIX [--label [!]LABEL]

Writes PREFIX.targets (the targets to build, one per line) and PREFIX.tests
(a ctest --tests-information file naming the chosen tests) and prints a line
saying how many were chosen. --label keeps the tests with that label, or with
!LABEL those without it; ctest numbers the tests that its own label options
leave, so these files are used without them. Exits 3, writing nothing, when the whole set must
run: the commit is unknown, or a file every build depends on changed (the top
CMake files, cmake/, script/, .ci/).

A changed file belongs to the targets that list it as a source, else to the
targets declared in the deepest folder above it. A test is reached when a
target its command or environment names (a program of the build, or a program
of tools/ that runs the build's own copy) depends on such a target, or when
its command names the changed file itself. Tests that run no program of the
build (the Python fixture writers and checkers) only exercise the sanitizers
as the set-up of a chosen test, which ctest adds by itself. The build's
description comes from the CMake file API (BUILD_DIR/.cmake/api/v1), which
the caller asks for before it configures; the tests' commands from the
build's CTestTestfile.cmake files, as the choice is made before anything is
built and ctest lists no command for a program that does not exist yet.
"""

import argparse
import glob
import json
import os
import re
import subprocess
import sys

WHOLE_SET = 3
# Files that every target is built or tested through; a change to one runs all.
SHARED_PREFIXES = ("cmake/", "script/", ".ci/")
SHARED_FILES = ("CMakeLists.txt",)
# Files that no build or test reads.
UNREAD_SUFFIXES = (".md",)
BASELINE_FILE = "script/sanitizer-baseline"


def changed_files(source_dir, since):
    """Files that differ between the commit and the working tree, or None."""
    try:
        out = subprocess.run(
            ["git", "-C", source_dir, "diff", "--name-only", since, "--"],
            check=True, capture_output=True, text=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return None
    return [line for line in out.splitlines() if line]


class CodeModel:
    """The targets of a configured build: their sources, folders, artifacts and
    dependencies, as the CMake file API's code model gives them."""

    def __init__(self, source_dir, build_dir, targets):
        self.source_dir = source_dir
        self.build_dir = build_dir
        self.targets = {t["id"]: t for t in targets}
        self.by_name = {t["name"]: t for t in targets}

    @classmethod
    def read(cls, build_dir):
        reply = os.path.join(build_dir, ".cmake", "api", "v1", "reply")
        indexes = sorted(glob.glob(os.path.join(reply, "index-*.json")))
        if not indexes:
            raise RuntimeError(f"{build_dir} was configured without a code model query")
        index = _load(indexes[-1])
        model_file = next(o["jsonFile"] for o in index["objects"] if o["kind"] == "codemodel")
        model = _load(os.path.join(reply, model_file))
        targets = [_load(os.path.join(reply, entry["jsonFile"]))
                   for entry in model["configurations"][0]["targets"]]
        return cls(model["paths"]["source"], model["paths"]["build"], targets)

    def owners(self, path):
        """Targets a changed source path belongs to."""
        listed = [t["id"] for t in self.targets.values()
                  if any(s["path"] == path for s in t.get("sources", []))]
        if listed:
            return listed
        deepest = None
        for target in self.targets.values():
            folder = target["paths"]["source"]
            if folder == "." or path.startswith(folder + "/"):
                if deepest is None or len(folder) > len(deepest):
                    deepest = folder
        if deepest is None or deepest == ".":
            return []
        return [t["id"] for t in self.targets.values() if t["paths"]["source"] == deepest]

    def dependents(self, changed_ids):
        """Every target that depends, directly or not, on one of the targets."""
        reached = set(changed_ids)
        grew = True
        while grew:
            grew = False
            for target in self.targets.values():
                if target["id"] in reached:
                    continue
                if any(d["id"] in reached for d in target.get("dependencies", [])):
                    reached.add(target["id"])
                    grew = True
        return reached

    def artifact_paths(self):
        """Absolute artifact path -> target id."""
        paths = {}
        for target in self.targets.values():
            for artifact in target.get("artifacts", []):
                path = artifact["path"]
                if not os.path.isabs(path):
                    path = os.path.join(self.build_dir, path)
                paths[path] = target["id"]
        return paths


# One argument of a CMake command: a bracket argument, a quoted one, or a bare
# word; or the command's closing parenthesis.
_CMAKE_ARGUMENT = re.compile(
    r'\s*(?:\[(=*)\[(.*?)\]\1\]|"((?:[^"\\]|\\.)*)"|([^\s()"]+)|(\)))', re.S)
_ADD_TEST = re.compile(r"^add_test\(", re.M)
_SUBDIRS = re.compile(r'^subdirs\("(.*)"\)$', re.M)


def _cmake_arguments(text, start):
    """The arguments of the command whose opening parenthesis ends at start."""
    words = []
    while True:
        m = _CMAKE_ARGUMENT.match(text, start)
        if m is None or m.group(5):
            return words
        start = m.end()
        if m.group(2) is not None:
            words.append(m.group(2))
        elif m.group(3) is not None:
            words.append(re.sub(r"\\(.)", r"\1", m.group(3)))
        else:
            words.append(m.group(4))


def declared_commands(build_dir):
    """Test name -> command, as the build's CTestTestfile.cmake files declare
    them. ctest lists no command for a test whose program is not built yet,
    which in a fresh build folder is nearly every one."""
    commands, folders = {}, [build_dir]
    while folders:
        folder = folders.pop()
        try:
            with open(os.path.join(folder, "CTestTestfile.cmake"), encoding="utf-8") as f:
                text = f.read()
        except FileNotFoundError:
            continue
        for declaration in _ADD_TEST.finditer(text):
            words = _cmake_arguments(text, declaration.end())
            if words:
                commands[words[0]] = words[1:]
        folders.extend(os.path.join(folder, sub) for sub in _SUBDIRS.findall(text))
    return commands


def with_declared_commands(tests, declared):
    """The listing's tests, each with a command: the one ctest found, else the
    declared one."""
    return [t if "command" in t or t["name"] not in declared
            else dict(t, command=declared[t["name"]]) for t in tests]


def _load(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def _property(test, name, default=None):
    for prop in test.get("properties", []):
        if prop["name"] == name:
            return prop["value"]
    return default


def _labelled(test, label):
    labels = _property(test, "LABELS", [])
    if label.startswith("!"):
        return label[1:] not in labels
    return label in labels


def programs_of(test, model, artifacts, source_dir):
    """Targets whose programs the test runs: artifacts it names, and the
    programs of tools/ that run the build's own copy of the target with the
    same name (they find it through QV_BUILD_DIR)."""
    text = json.dumps(test)
    found = {tid for path, tid in artifacts.items() if path in text}
    if "QV_BUILD_DIR=" in text:
        for word in test["command"]:
            if word.startswith(os.path.join(source_dir, "tools") + "/"):
                target = model.by_name.get(os.path.basename(word))
                if target is not None:
                    found.add(target["id"])
    return found


def choose(model, tests, changed, label=None):
    """The numbers of the tests the changed files reach and the targets to build
    for them, or None and the reason the whole set runs."""
    source_dir = model.source_dir
    changed = [p for p in changed if p != BASELINE_FILE and not p.endswith(UNREAD_SUFFIXES)]
    shared = [p for p in changed if p.startswith(SHARED_PREFIXES) or p in SHARED_FILES]
    if shared:
        return None, f"{shared[0]} changed"

    changed_ids = {tid for path in changed for tid in model.owners(path)}
    reached = model.dependents(changed_ids)
    artifacts = model.artifact_paths()

    programs = [programs_of(t, model, artifacts, source_dir) for t in tests]

    chosen, considered = [], 0
    for number, (test, runs) in enumerate(zip(tests, programs), start=1):
        if label and not _labelled(test, label):
            continue
        considered += 1
        if not runs:
            continue
        text = json.dumps(test)
        if runs & reached or any(os.path.join(source_dir, p) in text for p in changed):
            chosen.append(number)

    # The set-up tests ctest adds for the chosen ones need their programs too.
    setups = {}
    for number, test in enumerate(tests, start=1):
        for fixture in _property(test, "FIXTURES_SETUP", []):
            setups.setdefault(fixture, []).append(number)
    needed, pending = set(), list(chosen)
    while pending:
        number = pending.pop()
        if number in needed:
            continue
        needed.add(number)
        for fixture in _property(tests[number - 1], "FIXTURES_REQUIRED", []):
            pending.extend(setups.get(fixture, []))
    build = sorted({model.targets[tid]["name"] for n in needed for tid in programs[n - 1]})
    which = f" ({label})" if label else ""
    return (chosen, build), f"{len(chosen)} of {considered} tests{which} reach what changed"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build_dir")
    parser.add_argument("since")
    parser.add_argument("--label")
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    build_dir = os.path.abspath(args.build_dir)
    model = CodeModel.read(build_dir)
    changed = changed_files(model.source_dir, args.since)
    if changed is None:
        print(f"whole set: commit {args.since} is not known here")
        return WHOLE_SET
    listing = json.loads(subprocess.run(
        ["ctest", "--show-only=json-v1"], cwd=build_dir, check=True,
        capture_output=True, text=True).stdout)
    tests = with_declared_commands(listing["tests"], declared_commands(build_dir))
    selection, reason = choose(model, tests, changed, args.label)
    if selection is None:
        print(f"whole set: {reason}")
        return WHOLE_SET
    chosen, build = selection
    with open(args.out + ".targets", "w", encoding="utf-8") as f:
        f.writelines(name + "\n" for name in build)
    with open(args.out + ".tests", "w", encoding="utf-8") as f:
        # ctest's form: start, end, stride, then test numbers; 0,0 picks none
        # by range so only the numbers count.
        f.write(",".join(["0", "0", "1"] + [str(n) for n in chosen]) + "\n")
    print(f"{reason} since {args.since[:12]}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
