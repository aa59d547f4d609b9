#!/usr/bin/env python3
"""Checks the program's interface files against the names its code uses.

Reads every *.ui file of the folder given with the XML tree and reports, as
"file: problem", each window the code opens that has no file or whose
toplevel is missing or not a GtkWindow, each control number the code uses
("SIG.n") that is missing or not of the widget class the code expects, and
each "command" property anywhere that is not four characters. Every file of
the folder must parse. Exits 1 when it reported anything.

Usage: check_interface_files.py <folder of the interface files>
"""

import sys
import xml.etree.ElementTree as ElementTree
from pathlib import Path

BUTTON = ("QvCommandButton",)
LABEL = ("GtkLabel",)
TEXT_PANE = ("QvUserPane",)  # command "QvTX"
IMAGE = ("GtkImage", "QvUserPane")
RADIO_GROUP = ("GtkBox", "GtkGrid")
POPUP = ("GtkComboBoxText", "GtkComboBox")
PROGRESS = ("GtkProgressBar",)

# The windows the code opens: window name, signature, and the controls it
# names by number with the classes it may be. One row per dialog.
WINDOWS = {
    "ChooseDevice": ("XCDV", {1: LABEL, 2: LABEL, 3: POPUP}),
    "EULABox": ("XEUL", {1: TEXT_PANE, 2: RADIO_GROUP}),
    "MessageBox": ("XOPT", {1: IMAGE, 2: BUTTON, 3: BUTTON, 4: BUTTON, 5: ("GtkCheckButton",),
                            6: ("QvUserPane",), 7: ("GtkSeparator",)}),
    "SimpleAboutBox": ("XSAB", {1: LABEL, 2: LABEL, 3: LABEL, 4: LABEL, 5: TEXT_PANE, 6: IMAGE}),
    "Splash": ("XSPL", {2: ("QvUserPane",), 3: ("QvUserPane",), 4: PROGRESS, 5: ("GtkImage", "QvUserPane")}),
    "Wait": ("XWAT", {1: LABEL}),
    "MIDIScanBoxAll": ("XMSB", {1: PROGRESS, 2: BUTTON}),
    "HWPowerCycle": ("XHWP", {1: LABEL, 2: LABEL, 3: BUTTON}),
    "MainWindow": ("7TDR", {1: ("GtkEntry",), 2: ("GtkEntry",), 3: BUTTON, 4: BUTTON, 5: BUTTON, 6: LABEL,
                            7: IMAGE, 8: LABEL, 9: BUTTON, 10: IMAGE, 11: LABEL, 12: LABEL, 13: BUTTON,
                            14: ("GtkNotebook",), 15: TEXT_PANE, 19: LABEL, 20: LABEL, 21: ("GtkCheckButton",),
                            22: LABEL, 23: IMAGE, 30: ("GtkBox",)}),
    "Prefs": ("7TPR", {1: ("GtkEntry",)}),
}

# The menu bar's command items the program handles.
MENU_COMMANDS = {"MenuBar": ("abou", "pref", "DIAG")}


def objects(root):
    """Every <object> of the file by its id."""
    return {element.get("id"): element for element in root.iter("object") if element.get("id")}


def problems_of_file(path, windows):
    try:
        root = ElementTree.parse(path).getroot()
    except ElementTree.ParseError as error:
        return [f"{path.name}: does not parse: {error}"]
    found = []
    for element in root.iter("property"):
        if element.get("name") == "command" and len(element.text or "") != 4:
            found.append(f"{path.name}: command {element.text!r} is not four characters")
    by_id = objects(root)
    name = path.stem
    if name in windows:
        signature, controls = windows[name]
        window = by_id.get(name)
        if window is None or window.get("class") != "GtkWindow":
            found.append(f"{path.name}: no GtkWindow with the id {name!r}")
        for number, classes in controls.items():
            control = by_id.get(f"{signature}.{number}")
            if control is None:
                found.append(f"{path.name}: no control {signature}.{number}")
            elif control.get("class") not in classes:
                found.append(f"{path.name}: {signature}.{number} is a {control.get('class')}, not {' or '.join(classes)}")
    for command in MENU_COMMANDS.get(name, ()):
        commands = {element.text for element in root.iter("property") if element.get("name") == "command"}
        if command not in commands:
            found.append(f"{path.name}: no item with the command {command!r}")
    return found


def problems_of_folder(folder, windows=WINDOWS):
    files = sorted(Path(folder).glob("*.ui"))
    found = [f"{name}.ui: missing" for name in sorted(windows) if not (Path(folder) / f"{name}.ui").is_file()]
    for path in files:
        found.extend(problems_of_file(path, windows))
    return found


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    found = problems_of_folder(argv[1])
    for problem in found:
        print(problem)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
