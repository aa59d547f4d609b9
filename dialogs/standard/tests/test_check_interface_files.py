#!/usr/bin/env python3
"""The interface-file lint finds each kind of fault it is there for."""

import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import check_interface_files as lint  # noqa: E402

WINDOWS = {"Demo": ("XDEM", {1: lint.LABEL, 2: lint.BUTTON})}

GOOD = """<?xml version="1.0" encoding="UTF-8"?>
<interface>
  <object class="GtkWindow" id="Demo">
    <child>
      <object class="GtkGrid">
        <child><object class="GtkLabel" id="XDEM.1"/></child>
        <child>
          <object class="QvCommandButton" id="XDEM.2">
            <property name="command">ok  </property>
          </object>
        </child>
      </object>
    </child>
  </object>
</interface>
"""


class LintTest(unittest.TestCase):
    def problems(self, files):
        with tempfile.TemporaryDirectory() as folder:
            for name, text in files.items():
                (Path(folder) / name).write_text(text, encoding="utf-8")
            return lint.problems_of_folder(folder, WINDOWS)

    def test_faults(self):
        cases = [
            ("good file", {"Demo.ui": GOOD}, []),
            ("missing window file", {}, ["Demo.ui: missing"]),
            ("toplevel renamed", {"Demo.ui": GOOD.replace('id="Demo"', 'id="Other"')},
             ["Demo.ui: no GtkWindow with the id 'Demo'"]),
            ("toplevel not a window", {"Demo.ui": GOOD.replace('"GtkWindow" id="Demo"', '"GtkBox" id="Demo"')},
             ["Demo.ui: no GtkWindow with the id 'Demo'"]),
            ("control missing", {"Demo.ui": GOOD.replace('id="XDEM.1"', 'id="XDEM.9"')},
             ["Demo.ui: no control XDEM.1"]),
            ("control of another class", {"Demo.ui": GOOD.replace('"GtkLabel"', '"GtkEntry"')},
             ["Demo.ui: XDEM.1 is a GtkEntry, not GtkLabel"]),
            ("short command", {"Demo.ui": GOOD.replace(">ok  <", ">ok<")},
             ["Demo.ui: command 'ok' is not four characters"]),
            ("long command in another file", {"Demo.ui": GOOD, "Menu.ui": GOOD.replace(">ok  <", ">quits<")
                                              .replace('id="Demo"', 'id="Menu"')},
             ["Menu.ui: command 'quits' is not four characters"]),
            ("file that does not parse", {"Demo.ui": GOOD, "Broken.ui": "<interface><object"},
             ["Broken.ui: does not parse"]),
        ]
        for name, files, expected in cases:
            with self.subTest(name):
                found = self.problems(files)
                self.assertEqual(len(found), len(expected), found)
                for problem, start in zip(found, expected):
                    self.assertTrue(problem.startswith(start), (problem, start))


if __name__ == "__main__":
    unittest.main()
