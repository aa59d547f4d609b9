#!/usr/bin/env python3
"""Tests of tools/check_layering.py on a small tree made in a temporary folder:
one include of each kind the check must let pass or report, and targets whose
links join the two programs' libraries or keep them apart, or link the engine
choice from below it."""

import contextlib
import io
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
import check_layering  # noqa: E402

# Folders with a CMakeLists.txt, and the headers the includes below name.
INCLUDE_FOLDERS = [
    "platform", "base", "devices", "net", "cmn/app/hw", "sim", "testsupport", "testsupport/hw",
    "base/tests", "net/tests", "cmn/app/hw/midi", "cmn/app/hw/lyrant", "cmn/app/hw/zr", "cmn/app/hw/factory",
    "tandrel",
]
HEADERS = [
    "platform/fs/QvFsIo.h",
    "platform/fs/tests/QvFsProbe.h",
    "base/QvStringEx.h",
    "base/QvTrace.h",
    "devices/QvTrace.h",
    "devices/QvDMThread.h",
    "net/QvNetwork.h",
    "cmn/app/hw/QvEngine.h",
    "cmn/app/hw/midi/QvMidiLink.h",
    "cmn/app/hw/lyrant/QvLyrantEngine.h",
    "cmn/app/hw/zr/QvZREngine.h",
    "cmn/app/hw/factory/QvEngineChoice.h",
    "sim/QvSimDevice.h",
    "testsupport/QvTempFolder.h",
    "testsupport/hw/QvEngineRun.h",
    "base/tests/support/QvCaptureSink.h",
    "net/tests/support/QvLoopbackServer.h",
]

# (including file, include, a phrase of the reason, or None where it may)
CASES = [
    ("net/QvNetwork.cc", '"QvStringEx.h"', None),
    ("net/QvNetwork.cc", '"fs/QvFsIo.h"', None),
    ("net/QvNetwork.cc", "<string>", None),
    ("net/QvNetwork.cc", '"QvGenerated.h"', None),
    ("net/QvNetwork.cc", '"QvDMThread.h"', "sit side by side"),
    ("net/QvNetwork.cc", '"QvTrace.h"', None),  # in base/ and in devices/: the build may find either
    ("platform/fs/QvFsIo.cc", '"tests/QvFsProbe.h"', "only the tests in platform/fs/tests/"),
    ("base/QvStringEx.cc", "<QvNetwork.h>", "net sits above base"),
    ("base/QvFile.cc", '"QvTempFolder.h"', "testsupport is test code"),
    ("base/QvFile.cc", '"tests/support/QvCaptureSink.h"', "only the tests in base/tests/"),
    ("sim/QvSimDevice.cc", '"QvStringEx.h"', None),
    ("sim/QvSimDevice.cc", '"QvDMThread.h"', "never the client code"),
    ("cmn/app/hw/QvEngine.cc", '"QvSimDevice.h"', "hw_core may use only"),
    # The engine layer's sub-layers: a family rides the core and the links,
    # never another family or the engine choice over them all.
    ("cmn/app/hw/lyrant/QvLyrantEngine.cc", '"QvEngine.h"', None),
    ("cmn/app/hw/lyrant/QvLyrantEngine.cc", '"QvMidiLink.h"', None),
    ("cmn/app/hw/lyrant/QvLyrantEngine.cc", '"QvZREngine.h"', "one engine family never uses another"),
    ("cmn/app/hw/lyrant/QvLyrantEngine.cc", '"QvEngineChoice.h"', "no part of the engine layer uses it"),
    ("cmn/app/hw/midi/QvMidiLink.cc", '"QvLyrantEngine.h"', "hw_midi may use only cmn/app/hw/ of the engine layer"),
    ("cmn/app/hw/QvEngine.cc", '"QvMidiLink.h"', "hw_core may use no other part of the engine layer"),
    ("cmn/app/hw/QvEngine.cc", '"QvEngineChoice.h"', "no part of the engine layer uses it"),
    ("cmn/app/hw/factory/QvEngineChoice.cc", '"QvLyrantEngine.h"', None),
    ("cmn/app/hw/zr/tests/test_zr.cc", '"QvLyrantEngine.h"', None),  # suites make engines through the choice
    ("cmn/app/hw/zr/tests/test_zr.cc", '"QvEngineRun.h"', None),
    ("tandrel/QvApp.cc", '"QvEngineChoice.h"', None),
    ("tandrel/QvApp.cc", '"QvLyrantEngine.h"', None),
    ("net/QvNetwork.cc", '"QvLyrantEngine.h"', "net may use only"),
    ("testsupport/QvTempFolder.cc", '"QvNetwork.h"', "testsupport may use only base, platform, sim"),
    ("testsupport/hw/QvEngineRun.cc", '"QvEngine.h"', None),
    ("net/tests/test_net.cc", '"support/QvLoopbackServer.h"', None),
    ("net/tests/test_net.cc", '"QvTempFolder.h"', None),
    ("net/tests/test_net.cc", '"QvSimDevice.h"', None),
    ("net/tests/test_net.cc", '"support/QvCaptureSink.h"', "only the tests in base/tests/"),
    ("net/tests/test_net.cc", '"QvEngine.h"', "hw_core sits above net"),
    ("net/tests/test_net.cc", '"QvEngineRun.h"', "net may use only base, platform, sim, testsupport"),
    ("cmn/app/hw/tests/test_engine.cc", '"QvEngineRun.h"', None),
    ("platform/tests/test_fs.cc", '"QvTempFolder.h"', None),
    ("platform/tests/test_fs.cc", '"QvStringEx.h"', "base sits above platform"),
    ("bench/bench_net.cc", '"QvEngine.h"', None),
    ("bench/bench_net.cc", '"../net/tests/support/QvLoopbackServer.h"', "only the tests in net/tests/"),
    ("tools/probe.cc", '"QvStringEx.h"', "in no layer"),
    ("tools/devscan/scan.cc", '"QvDMThread.h"', None),
    ("tools/devscan/scan.cc", '"QvSimDevice.h"', None),
    ("tools/devscan/scan.cc", '"QvEngine.h"', "devscan may use only base, devices, platform, sim"),
]


# The programs' libraries and the engine choice, declared as the tree does.
PROGRAM_LIBRARIES = {
    "keyward/app/CMakeLists.txt": "qv_library(keyward_app\n  SOURCES QvKwApp.cc\n  LIBS\n    qvbase\n)\n",
    "tandrel/CMakeLists.txt": "qv_library(tandrel_core SOURCES QvTndrApp.cc LIBS qvhw qvbase)\n",
    "cmn/app/hw/factory/CMakeLists.txt": "qv_library(qvhw SOURCES QvEngineChoice.cc LIBS qvhw_core)\n",
}

# (CMake file, its text, the targets reported for linking both programs' libraries)
LINK_CASES = [
    # A parenthesis in quoted text or a comment ends no command.
    ("bench/CMakeLists.txt",
     "set(expected \"^usage (\") # one (\nqv_bench(bench_both SOURCES bench.cc LIBS tandrel_core keyward_app)\n",
     {"bench_both"}),
    # A link added after the declaration reaches every target above it.
    ("cmn/app/hw/lyrant/CMakeLists.txt",
     "qv_library(qvhw_lyrant SOURCES e.cc LIBS qvhw_core)\ntarget_link_libraries(qvhw_lyrant PUBLIC keyward_app)\n"
     "target_link_libraries(qvhw PUBLIC qvhw_lyrant)\n",
     {"tandrel_core"}),
    ("keyward/app/tests/CMakeLists.txt",
     "# A suite of one program, not linking tandrel_core.\n"
     "qv_test(test_kw SOURCES test_kw.cc LIBS keyward_app qvtestsupport LABELS tandrel_core)\n",
     set()),
    ("keyward/ui/CMakeLists.txt", "qv_library(keyward_ui SOURCES ui.cc LIBS keyward_app \"${GTK_LIBS}\")\n", set()),
    # A family library linking the engine choice, which links it back; its
    # tests may link the choice through the engine test world.
    ("cmn/app/hw/zr/CMakeLists.txt", "qv_library(qvhw_zr SOURCES zr.cc LIBS qvhw_midi qvhw)\n", {"qvhw_zr"}),
    ("cmn/app/hw/midi/CMakeLists.txt", "qv_library(qvhw_midi SOURCES m.cc)\ntarget_link_libraries(qvhw_midi PUBLIC qvhw)\n",
     {"qvhw_midi"}),
    ("cmn/app/hw/zr/tests/CMakeLists.txt", "qv_test(test_zr SOURCES test_zr.cc LIBS qvhw qvtestsupport)\n", set()),
]


class CheckLayeringTest(unittest.TestCase):
    def setUp(self):
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        self.root = Path(scratch.name)
        for folder in INCLUDE_FOLDERS:
            self.write(f"{folder}/CMakeLists.txt", "")
        for header in HEADERS:
            self.write(header, "#pragma once\n")
        # What the build folder holds is not part of the tree.
        self.write("build/CMakeLists.txt", "")
        self.write("build/QvGenerated.h", "")

    def write(self, relative, text, append=False):
        path = self.root / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        with open(path, "a" if append else "w") as file:
            file.write(text)

    def test_reports_exactly_the_includes_that_point_the_wrong_way(self):
        lines = {}
        expected = {}
        for file, include, reason in CASES:
            lines[file] = lines.get(file, 0) + 1
            self.write(file, f"#include {include}\n", append=True)
            if reason:
                expected[(file, lines[file])] = (include, reason)

        offences = check_layering.find_offences(self.root)
        found = {(file, line): (shown, reason) for file, line, shown, _, reason in offences}

        self.assertEqual(sorted(found), sorted(expected))
        for place, (include, phrase) in expected.items():
            with self.subTest(place=place):
                self.assertEqual(found[place][0], include)
                self.assertIn(phrase, found[place][1])

    def test_prints_each_offence_and_fails_only_when_there_is_one(self):
        self.write("net/QvNetwork.cc", '#include "QvStringEx.h"\n')
        self.assertEqual(self.run_main(), (0, ""))

        self.write("base/QvStringEx.cc", '// The string.\n#include "QvNetwork.h"\n')
        status, output = self.run_main()
        self.assertEqual(status, 1)
        expected = 'base/QvStringEx.cc:2: includes "QvNetwork.h" (net/QvNetwork.h): net sits above base'
        self.assertTrue(output.startswith(expected), output)
        self.assertEqual(len(output.splitlines()), 1)

    def test_reports_each_target_whose_links_hold_both_programs_libraries(self):
        for file, text in PROGRAM_LIBRARIES.items():
            self.write(file, text)
        self.assertEqual(list(check_layering.find_link_offences(self.root)), [])

        for file, text, reported in LINK_CASES:
            with self.subTest(file=file):
                self.write(file, text)
                found = {target for _, _, target, _ in check_layering.find_link_offences(self.root)}
                self.assertEqual(found, reported)
                (self.root / file).unlink()

    def test_prints_the_target_that_links_both_programs_libraries_and_fails(self):
        for file, text in PROGRAM_LIBRARIES.items():
            self.write(file, text)
        self.write("bench/CMakeLists.txt", "# Benchmarks.\nqv_bench(bench_both SOURCES b.cc LIBS keyward_app bench_app)\n"
                   "qv_library(bench_app SOURCES a.cc LIBS tandrel_core)\n")
        status, output = self.run_main()
        self.assertEqual(status, 1)
        expected = (
            "bench/CMakeLists.txt:2: bench_both links both keyward_app and tandrel_core "
            "(bench_both -> keyward_app; bench_both -> bench_app -> tandrel_core)"
        )
        self.assertEqual(output.splitlines(), [expected + ", whose classes share names"])

    def run_main(self):
        output = io.StringIO()
        with contextlib.redirect_stdout(output), contextlib.redirect_stderr(io.StringIO()):
            status = check_layering.main(["check_layering.py", str(self.root)])
        return status, output.getvalue()


if __name__ == "__main__":
    unittest.main()
