"""Runs a fixture generator on a description and reads back its file and
listing, for the generator tests of this folder."""
import contextlib
import importlib.util
import io
import json
import os
import sys


class Run:
    """The exit status and error output of one run."""

    def __init__(self, returncode, stderr):
        self.returncode, self.stderr = returncode, stderr


class Generator:
    """One generator script, run in this process, and the folder of its
    fixture descriptions."""

    def __init__(self, tool, descriptions):
        self.descriptions = descriptions
        sys.path.insert(0, os.path.dirname(tool))
        spec = importlib.util.spec_from_file_location(os.path.basename(tool)[:-3], tool)
        self.module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(self.module)

    def run(self, args):
        errors = io.StringIO()
        with contextlib.redirect_stderr(errors):
            try:
                status = self.module.main(list(args))
            except SystemExit as done:
                status = done.code
        return Run(status, errors.getvalue().encode())

    def description_path(self, folder, content):
        """The path of a fixture description by name, or of a dict written into folder."""
        if isinstance(content, str):
            return os.path.join(self.descriptions, content + ".json")
        path = os.path.join(folder, "description.json")
        with open(path, "w", encoding="utf-8") as out:
            json.dump(content, out)
        return path

    def generate(self, folder, content, *switches):
        """The bytes and listing lines of one run; a refused run raises AssertionError."""
        out = os.path.join(folder, "out")
        run = self.run([self.description_path(folder, content), *switches, "--out", out])
        if run.returncode:
            raise AssertionError(run.stderr.decode())
        return read_output(out)


def read_output(path):
    with open(path, "rb") as data_file, open(path + ".content", encoding="utf-8") as listing:
        return data_file.read(), listing.read().splitlines()


def fields(line):
    """The key=value fields of a listing line after its first word (a quoted
    value taken whole, as JSON)."""
    out = {}
    rest = line.split(" ", 1)[1] if " " in line else ""
    while rest:
        key, rest = rest.split("=", 1)
        if rest.startswith('"'):
            end = rest.index('"', 1)
            while rest[end - 1] == "\\":
                end = rest.index('"', end + 1)
            out[key], rest = json.loads(rest[:end + 1]), rest[end + 2:]
        else:
            value, _, rest = rest.partition(" ")
            out[key] = value
    return out
