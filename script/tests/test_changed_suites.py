#!/usr/bin/env python3
"""Which suites a sanitizer build runs for a set of changed files."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "lib"))
import changed_suites  # noqa: E402

SRC = "/src"
BUILD = "/src/build/asan"


def target(name, folder, sources=(), deps=(), artifact=None):
    return {
        "id": name, "name": name, "paths": {"source": folder},
        "sources": [{"path": s} for s in sources],
        "dependencies": [{"id": d} for d in deps],
        "artifacts": [{"path": artifact}] if artifact else [],
    }


def test(name, command, labels=(), env=(), setup=(), required=()):
    properties = [{"name": "LABELS", "value": list(labels)},
                  {"name": "ENVIRONMENT", "value": list(env)},
                  {"name": "FIXTURES_SETUP", "value": list(setup)},
                  {"name": "FIXTURES_REQUIRED", "value": list(required)}]
    return {"name": name, "command": command, "properties": properties}


# A base library, a device library on it, a tool program on the device library,
# and tests of each; a Python fixture writer and a chain that runs the tool
# through its wrapper in tools/.
MODEL = changed_suites.CodeModel(SRC, BUILD, [
    target("qvbase", "base", ["base/QvString.cc"]),
    target("qvdevices", "devices", ["devices/QvDevice.cc"], deps=["qvbase"]),
    target("test_string", "base/tests", ["base/tests/test_string.cc"], ["qvbase"],
           "base/tests/test_string"),
    target("test_device", "devices/tests", ["devices/tests/test_device.cc"], ["qvdevices"],
           "devices/tests/test_device"),
    target("qv_flash_update", "tools/flashupdate", ["tools/flashupdate/main.cc"],
           ["qvdevices"], "tools/flashupdate/qv_flash_update"),
    target("fuzz_string", "base/tests", ["base/tests/fuzz_string.cc"], ["qvbase"],
           "base/tests/fuzz_string"),
])
TESTS = [
    test("test_string", [f"{BUILD}/base/tests/test_string"]),
    test("test_device", [f"{BUILD}/devices/tests/test_device"], labels=["threaded"]),
    test("fixture_gs70", ["/usr/bin/python3", f"{SRC}/tools/gen_fixture.py"], setup=["gs70"]),
    test("chain_gs70", ["/usr/bin/sh", "-c", "run", f"{SRC}/tools/qv_flash_update",
                        f"{SRC}/devices/tests/data/gs70.flash"],
         labels=["threaded"], env=[f"QV_BUILD_DIR={BUILD}"], required=["gs70"]),
    test("fuzz_string", [f"{BUILD}/base/tests/fuzz_string"], labels=["fuzz"]),
    test("checker_selftest", ["/usr/bin/python3", f"{SRC}/tools/tests/test_checker.py"]),
]


def names(numbers):
    return sorted(TESTS[n - 1]["name"] for n in numbers)


class ChangedSuitesTest(unittest.TestCase):
    def test_changes_reach_the_suites_whose_programs_depend_on_them(self):
        cases = [
            # changed files, label, chosen tests, targets built
            (["devices/QvDevice.cc"], None,
             ["chain_gs70", "test_device"], ["qv_flash_update", "test_device"]),
            (["base/QvString.h"], None,
             ["chain_gs70", "fuzz_string", "test_device", "test_string"],
             ["fuzz_string", "qv_flash_update", "test_device", "test_string"]),
            (["base/QvString.h"], "!fuzz",
             ["chain_gs70", "test_device", "test_string"],
             ["qv_flash_update", "test_device", "test_string"]),
            (["base/QvString.h"], "threaded",
             ["chain_gs70", "test_device"], ["qv_flash_update", "test_device"]),
            (["base/tests/test_string.cc"], None, ["test_string"], ["test_string"]),
            # a file no target lists, under a folder that declares targets
            (["devices/tests/data/other.bin"], None, ["test_device"], ["test_device"]),
            # a file the chain's command names
            (["devices/tests/data/gs70.flash"], "!fuzz",
             ["chain_gs70", "test_device"], ["qv_flash_update", "test_device"]),
            (["tools/flashupdate/main.cc"], None, ["chain_gs70"], ["qv_flash_update"]),
            # Python-only suites run no sanitized code and are never chosen
            (["tools/gen_fixture.py", "tools/tests/test_checker.py"], None, [], []),
            (["README.md", "base/NOTES.md", "script/sanitizer-baseline"], None, [], []),
        ]
        for changed, label, chosen, built in cases:
            with self.subTest(changed=changed, label=label):
                selection, _ = changed_suites.choose(MODEL, TESTS, changed, label)
                self.assertIsNotNone(selection)
                numbers, targets = selection
                self.assertEqual(names(numbers), chosen)
                self.assertEqual(targets, built)

    def test_the_set_up_of_a_chosen_suite_gets_its_programs_built(self):
        tests = TESTS + [test("fixture_device", [f"{BUILD}/base/tests/test_string", "--write"],
                              setup=["device"]),
                         test("uses_device", [f"{BUILD}/devices/tests/test_device"],
                              required=["device"])]
        (numbers, targets), _ = changed_suites.choose(MODEL, tests, ["devices/QvDevice.cc"])
        self.assertIn("uses_device", [tests[n - 1]["name"] for n in numbers])
        self.assertNotIn("fixture_device", [tests[n - 1]["name"] for n in numbers])
        self.assertIn("test_string", targets)

    def test_shared_build_files_run_the_whole_set(self):
        for changed in (["CMakeLists.txt"], ["cmake/QvTargets.cmake"],
                        ["script/lib/suite.sh"], [".ci/run"],
                        ["devices/QvDevice.cc", "script/bootstrap"]):
            with self.subTest(changed=changed):
                selection, reason = changed_suites.choose(MODEL, TESTS, changed)
                self.assertIsNone(selection)
                self.assertIn("changed", reason)

    def test_suites_whose_programs_are_not_built_yet_are_chosen_by_their_declaration(self):
        # A fresh build folder: ctest lists no command for a program not built.
        with tempfile.TemporaryDirectory() as build:
            os.makedirs(os.path.join(build, "base", "tests"))
            with open(os.path.join(build, "CTestTestfile.cmake"), "w", encoding="utf-8") as f:
                f.write('subdirs("base/tests")\n')
            with open(os.path.join(build, "base", "tests", "CTestTestfile.cmake"), "w",
                      encoding="utf-8") as f:
                f.write(f'add_test([=[test_string]=] "{BUILD}/base/tests/test_string")\n'
                        'set_tests_properties([=[test_string]=] PROPERTIES  TIMEOUT "300")\n'
                        'add_test([=[chain]=] "sh" "-c" "\\"\\$0\\" >\\"\\$1\\"\n'
                        'echo \\"done (1)\\"" [==[a ]=] b]==])\n')
            declared = changed_suites.declared_commands(build)
        self.assertEqual(declared, {
            "test_string": [f"{BUILD}/base/tests/test_string"],
            "chain": ["sh", "-c", '"$0" >"$1"\necho "done (1)"', "a ]=] b"]})

        listed = [{"name": "test_string", "properties": []}, TESTS[1]]
        tests = changed_suites.with_declared_commands(listed, declared)
        (numbers, targets), _ = changed_suites.choose(MODEL, tests, ["base/QvString.h"])
        self.assertEqual(sorted(tests[n - 1]["name"] for n in numbers),
                         ["test_device", "test_string"])
        self.assertEqual(targets, ["test_device", "test_string"])

    def test_an_unknown_commit_runs_the_whole_set(self):
        tree = os.path.join(os.path.dirname(__file__), "..", "..")
        self.assertIsNone(changed_suites.changed_files(tree, "0" * 40))


if __name__ == "__main__":
    unittest.main()
