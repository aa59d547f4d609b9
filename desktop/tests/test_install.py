#!/usr/bin/env python3
"""Installs the build into a temporary prefix and checks what a desktop sees:
both desktop entries pass desktop-file-validate and name launchers that
exist, the icons stand in the hicolor theme under the entries' names, and
each installed program starts from its launcher (its log opens in a private
home) and ends through its exit sequence on SIGTERM.

Usage: test_install.py <build folder> <source folder>
"""

import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

BUILD, SOURCE = (Path(arg).resolve() for arg in sys.argv[1:3])
PROGRAMS = {
    # desktop id: (log folder under the home's data folder, log name prefix, log line of a finished start)
    "quorvel-tandrel": ("Quorvel/Quorvel Tandrel", "Tandrel-", "Tandrel started: "),
    "quorvel-keyward": ("Quorvel/Quorvel Keyward", "QvKx-", "started: "),
}


def entry_values(path):
    values = {}
    for line in path.read_text().splitlines():
        key, sep, value = line.partition("=")
        if sep:
            values[key] = value
    return values


class InstalledPrograms(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory(prefix="qv-install-")
        cls.prefix = Path(cls.scratch.name) / "prefix with space"
        subprocess.run(["cmake", "--install", str(BUILD), "--prefix", str(cls.prefix)], check=True,
                       stdout=subprocess.DEVNULL)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def test_entries_validate_and_name_installed_launchers_and_icons(self):
        for desktop_id in PROGRAMS:
            with self.subTest(desktop_id):
                entry = self.prefix / "share/applications" / f"{desktop_id}.desktop"
                check = subprocess.run(["desktop-file-validate", str(entry)], capture_output=True, text=True)
                self.assertEqual((check.returncode, check.stdout + check.stderr), (0, ""))
                values = entry_values(entry)
                launcher = self.prefix / "bin" / desktop_id
                self.assertEqual(values["Exec"], f'"{launcher}"')
                self.assertTrue(os.access(launcher, os.X_OK), launcher)
                self.assertEqual(values["StartupWMClass"], desktop_id)
                icon = self.prefix / "share/icons/hicolor/128x128/apps" / f"{values['Icon']}.png"
                self.assertEqual(icon.read_bytes()[:8], b"\x89PNG\r\n\x1a\n")

    def test_each_program_starts_from_its_launcher_and_ends_on_sigterm(self):
        for desktop_id, (log_folder, log_prefix, started) in PROGRAMS.items():
            with self.subTest(desktop_id):
                home = Path(self.scratch.name) / f"home-{desktop_id}"
                log_dir = home / ".local/share" / log_folder
                environment = {key: value for key, value in os.environ.items()
                               if not key.startswith("XDG_") or key == "XDG_RUNTIME_DIR"}
                environment.update(HOME=str(home), GSETTINGS_BACKEND="memory",
                                   DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/quorvel-test-bus",
                                   QUORVEL_SIM=str(SOURCE / "sim/scenarios/no-device.xml"))
                console = home / "console.txt"
                home.mkdir(parents=True)
                with open(console, "wb") as output:
                    program = subprocess.Popen([str(self.prefix / "bin" / desktop_id)], env=environment,
                                               stdout=output, stderr=subprocess.STDOUT)
                try:
                    if not self.wait_for_log_line(program, log_dir, log_prefix, started):
                        self.fail(f"no start in the log; console: {console.read_text(errors='replace')}")
                    program.send_signal(signal.SIGTERM)
                    self.assertEqual(program.wait(timeout=30), 0, console.read_text(errors="replace"))
                finally:
                    if program.poll() is None:
                        program.kill()
                        program.wait()

    @staticmethod
    def wait_for_log_line(program, log_dir, log_prefix, line):
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and program.poll() is None:
            for log in log_dir.glob(f"{log_prefix}*.log"):
                if line in log.read_text(errors="replace"):
                    return True
            time.sleep(0.1)
        return False


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
