#!/usr/bin/env python3
"""Checks that every #include of the tree points down its layering.

Reads the C++ sources under the tree root, finds the file each include names
the way the build does (a quoted include beside the including file first, then
in the include folders: every folder with a CMakeLists.txt, which is a
library's or a test program's include path) and prints each include whose
file the including folder may not use, as "file:line: what it includes and
why". Headers that are not in the tree (system and third-party ones) are
ignored. The engine layer is read as sub-layers: the engine core, the links
some families ride, the families, and the engine choice over them all.
It also reads the CMake files' declared targets and links, and prints each
target whose link closure holds the libraries of both programs, which have
classes of the same name, and each engine library below the engine choice
that links the choice. Exits 1 when it printed anything.

Usage: tools/check_layering.py [tree root]   (default: this file's tree)
"""

import os
import posixpath
import re
import sys
from dataclasses import dataclass
from pathlib import Path

LAYERING = "platform <- base <- devices, net, docs, dialogs <- hw <- tandrel, keyward"


@dataclass(frozen=True)
class Layer:
    folder: str
    uses: tuple  # the layers it may use directly
    level: int | None = None  # its place in LAYERING; None beside it
    test_code: bool = False
    engine: bool = False  # a sub-layer of the engine layer (cmn/app/hw)


# The engine layer: its core (engine base, options, codes, roles, transports)
# under every family; the links the families ride; one folder a family; and
# the engine choice (the library qvhw), which alone links every family.
ENGINE_LINKS = {
    "hw_midi": "cmn/app/hw/midi",
    "hw_stelko": "cmn/app/hw/stelko",
    "hw_rdci": "cmn/app/hw/rdci",
    "hw_siupdate": "cmn/app/hw/QvSIUpdateEngine",
}
ENGINE_FAMILIES = {
    f"hw_{name}": f"cmn/app/hw/{name}"
    for name in ("pianetta", "osmar", "zr", "lyrant", "si", "tolvexusb", "usb", "tessellive", "pl49", "wireless")
}
ENGINE_BELOW = ("devices", "net", "docs", "dialogs", "dialogs_standard")


def engine_layers():
    layers = {"hw_core": Layer("cmn/app/hw", ENGINE_BELOW, level=3, engine=True)}
    for name, folder in ENGINE_LINKS.items():
        layers[name] = Layer(folder, ("hw_core",), engine=True)
    for name, folder in ENGINE_FAMILIES.items():
        layers[name] = Layer(folder, ("hw_core", *ENGINE_LINKS), engine=True)
    layers["hw"] = Layer("cmn/app/hw/factory", ("hw_core", *ENGINE_LINKS, *ENGINE_FAMILIES), level=3, engine=True)
    return layers


LAYERS = {
    "platform": Layer("platform", (), level=0),
    "base": Layer("base", ("platform",), level=1),
    "devices": Layer("devices", ("base",), level=2),
    "net": Layer("net", ("base",), level=2),
    "docs": Layer("docs", ("base",), level=2),
    "dialogs": Layer("dialogs", ("base",), level=2),
    **engine_layers(),
    "tandrel": Layer("tandrel", ("hw", "sim"), level=4),
    "keyward": Layer("keyward", ("hw", "sim", "keyward_zv", "keyward_zv_gtk", "keyward_cocoa"), level=4),
    # The updater's standard dialogs: the MIDI port scan and the power-cycle
    # watch reach the device library.
    "dialogs_standard": Layer("dialogs/standard", ("dialogs", "devices")),
    # The second program's widget toolkit, on the base library alone.
    "keyward_zv": Layer("keyward/zv", ("base",)),
    # Its binding to GTK, queueing onto the user-interface thread of the dialogs.
    "keyward_zv_gtk": Layer("keyward/zv/gtk", ("keyward_zv", "dialogs")),
    # The second program's dialog layer, on the dialog core.
    "keyward_cocoa": Layer("keyward/cocoa", ("dialogs",)),
    # The simulators never use the client code they simulate.
    "sim": Layer("sim", ("base",)),
    # The device scan program behind tools/qvdevscan, over the simulated world too.
    "devscan": Layer("tools/devscan", ("devices", "sim")),
    # The flash update runner behind tools/qv_flash_update, over the simulated world too.
    "flashupdate": Layer("tools/flashupdate", ("hw", "sim")),
    # The updater's disk-image tool: the standard library and the system alone.
    "qvdiskimage": Layer("tools/qvdiskimage", ()),
    # Test code shared across folders, and its companions that need a higher layer.
    "testsupport": Layer("testsupport", ("base", "sim"), test_code=True),
    "testsupport_hw": Layer("testsupport/hw", ("testsupport", "hw"), test_code=True),
    "testsupport_dialogs": Layer("testsupport/dialogs", ("testsupport", "dialogs"), test_code=True),
    "testsupport_zv": Layer("testsupport/zv", ("testsupport", "keyward_zv"), test_code=True),
    # Helper programs that the suites of both programs start.
    "testsupport_helpers": Layer("testsupport/helpers", ("testsupport", "devices"), test_code=True),
    "testsupport_tandrel": Layer("testsupport/tandrel", ("testsupport_hw", "tandrel"), test_code=True),
    # Every library and all test support.
    "bench": Layer(
        "bench",
        ("tandrel", "keyward", "testsupport_hw", "testsupport_dialogs", "testsupport_zv", "testsupport_tandrel"),
        test_code=True,
    ),
}

SOURCE_SUFFIXES = {".c", ".cc", ".cpp", ".cxx", ".h", ".hh", ".hpp", ".inc", ".ipp"}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def reachable(name):
    """The layers that `name` may use, directly or through the layers it uses."""
    seen = set()
    pending = list(LAYERS[name].uses)
    while pending:
        used = pending.pop()
        if used not in seen:
            seen.add(used)
            pending.extend(LAYERS[used].uses)
    return seen


@dataclass(frozen=True)
class Place:
    """Where a file sits: its layer (None outside the table) and, for test
    code under a folder's tests/, that tests folder."""

    layer: str | None
    tests: str | None

    @staticmethod
    def of(relative):
        parts = relative.split("/")
        tests = "/".join(parts[: parts.index("tests") + 1]) if "tests" in parts else None
        owner = tests[: -len("/tests")] if tests else relative
        layer = None
        for name, candidate in LAYERS.items():
            folder = candidate.folder
            if (owner == folder or owner.startswith(folder + "/")) and (
                layer is None or len(folder) > len(LAYERS[layer].folder)
            ):
                layer = name
        return Place(layer, tests)

    def may_use(self):
        allowed = {self.layer} | reachable(self.layer)
        if self.tests:
            # The engines' suites run their engines in the engine test world,
            # which makes them through the engine choice.
            if LAYERS[self.layer].engine:
                allowed |= {"hw"} | reachable("hw")
            # A folder's tests may use the folder, what it may use, the
            # simulators, testsupport, and those companions of testsupport
            # that need nothing more than testsupport and the folder do.
            allowed.add("sim")
            shared = allowed | {"testsupport"} | reachable("testsupport")
            for name, layer in LAYERS.items():
                if layer.test_code and name != "bench" and reachable(name) <= shared:
                    allowed.add(name)
        return allowed

    def is_test_code(self):
        return self.tests is not None or LAYERS[self.layer].test_code


def why_not(user, used):
    """Why a file at `user` may not include one at `used`, or None when it may."""
    if used.tests and used.tests != user.tests:
        return f"only the tests in {used.tests}/ may use it; shared test code belongs in testsupport/"
    if user.layer is None or used.layer is None:
        return "its folder is in no layer of tools/check_layering.py"
    if used.layer in user.may_use():
        return None
    if LAYERS[used.layer].test_code and not user.is_test_code():
        return f"{used.layer} is test code, which {user.layer} may not use"
    if user.layer == "sim":
        return "sim may use only base and platform, never the client code it simulates"
    if LAYERS[user.layer].engine and LAYERS[used.layer].engine:
        if used.layer == "hw":
            return "the engine choice (cmn/app/hw/factory/) links every engine family, so no part of the engine layer uses it"
        usable = sorted(LAYERS[name].folder + "/" for name in user.may_use() - {user.layer} if LAYERS[name].engine)
        allowed = f"may use only {', '.join(usable)}" if usable else "may use no other part"
        return (
            f"{user.layer} {allowed} of the engine layer; "
            "one engine family never uses another, nor the core or a link a family"
        )
    user_level, used_level = LAYERS[user.layer].level, LAYERS[used.layer].level
    if user_level is None or used_level is None:
        return f"{user.layer} may use only {', '.join(sorted(user.may_use() - {user.layer}))}"
    if used_level > user_level:
        return f"{used.layer} sits above {user.layer} ({LAYERING})"
    return f"{user.layer} and {used.layer} sit side by side, and neither uses the other ({LAYERING})"


def tree_files(root):
    """Every file under root as a relative path, leaving out hidden folders
    and the build folder."""
    files = set()
    for folder, subfolders, names in os.walk(root):
        top = folder == str(root)
        subfolders[:] = [s for s in subfolders if not s.startswith(".") and not (top and s == "build")]
        relative = Path(folder).relative_to(root).as_posix()
        files.update(posixpath.normpath(posixpath.join(relative, name)) for name in names)
    return files


def resolve(including, quote, name, files, include_folders):
    """The tree files an include may name: the one beside the including file
    for a quoted include, else every include folder's match."""
    if quote == '"':
        beside = posixpath.normpath(posixpath.join(posixpath.dirname(including), name))
        if beside in files:
            return [beside]
    candidates = (posixpath.normpath(posixpath.join(folder, name)) for folder in include_folders)
    return [candidate for candidate in candidates if candidate in files]


def find_offences(root):
    """Yields (file, line, include text, included file, reason) for each include
    that points the wrong way, paths relative to root."""
    root = Path(root).resolve()
    files = tree_files(root)
    include_folders = sorted(posixpath.dirname(f) for f in files if posixpath.basename(f) == "CMakeLists.txt")
    include_folders = [folder for folder in include_folders if folder]
    for relative in sorted(f for f in files if posixpath.splitext(f)[1] in SOURCE_SUFFIXES):
        user = Place.of(relative)
        with open(root / relative, encoding="utf-8", errors="replace") as source:
            for number, text in enumerate(source, 1):
                match = INCLUDE.match(text)
                if not match:
                    continue
                quote, name = match.groups()
                targets = resolve(relative, quote, name, files, include_folders)
                reasons = [why_not(user, Place.of(target)) for target in targets]
                # With several candidates the build may find any; one allowed is enough.
                if targets and all(reasons):
                    shown = f'"{name}"' if quote == '"' else f"<{name}>"
                    yield relative, number, shown, targets[0], reasons[0]


# Libraries no target may link together: the two programs have classes of the
# same name by design, which one link would silently merge.
EXCLUSIVE_LIBRARIES = ("keyward_app", "tandrel_core")
# The engine choice, which links every engine family: no library of the
# engine layer below it links it back.
ENGINE_CHOICE_LIBRARY = "qvhw"
# The commands that declare a target, with its links after LIBS.
TARGET_COMMANDS = {"qv_library", "qv_test", "qv_gui_test", "qv_fuzz", "qv_helper", "qv_bench", "add_library",
                   "add_executable"}
LINK_SCOPES = {"PUBLIC", "PRIVATE", "INTERFACE"}
COMMAND = re.compile(r"([A-Za-z_][A-Za-z0-9_]*)\s*\(")
ARGUMENT = re.compile(r'"(?:[^"\\]|\\.)*"|[^\s"]+')


def without_comments(text):
    """The CMake text with its line comments blanked, quoted text kept."""
    out, quoted, comment = [], False, False
    for char in text:
        if comment:
            comment = char != "\n"
        elif char == '"':
            quoted = not quoted
        elif char == "#" and not quoted:
            comment = True
        out.append(" " if comment else char)
    return "".join(out)


def cmake_commands(text):
    """Yields (line, command name, arguments) for each command of a CMake file."""
    text = without_comments(text)
    position = 0
    while match := COMMAND.search(text, position):
        depth, end, quoted = 1, match.end(), False
        while end < len(text) and depth:
            char = text[end]
            if char == '"' and text[end - 1] != "\\":
                quoted = not quoted
            elif not quoted:
                depth += {"(": 1, ")": -1}.get(char, 0)
            end += 1
        arguments = [argument.strip('"') for argument in ARGUMENT.findall(text[match.end() : end - 1])]
        yield text.count("\n", 0, match.start()) + 1, match.group(1).lower(), arguments
        position = end


def declared_links(command, arguments):
    """The target a command declares or adds links to, and those links."""
    if not arguments or "$" in arguments[0]:
        return None, []
    if command == "target_link_libraries":
        return arguments[0], [a for a in arguments[1:] if a not in LINK_SCOPES]
    if command not in TARGET_COMMANDS:
        return None, []
    links, in_libs = [], False
    for argument in arguments[1:]:
        if re.fullmatch(r"[A-Z_]+", argument):
            in_libs = argument == "LIBS"
        elif in_libs:
            links.append(argument)
    return arguments[0], links


def find_link_offences(root):
    """Yields (CMake file, line, target, reason) for each declared target whose
    link closure holds every one of EXCLUSIVE_LIBRARIES, and for each library
    of the engine layer below the engine choice that links the choice."""
    root = Path(root).resolve()
    declared, links = {}, {}
    cmake_files = (f for f in tree_files(root) if posixpath.basename(f) == "CMakeLists.txt" or f.endswith(".cmake"))
    for relative in sorted(cmake_files):
        text = (root / relative).read_text(encoding="utf-8", errors="replace")
        for line, command, arguments in cmake_commands(text):
            target, linked = declared_links(command, arguments)
            if target is None:
                continue
            if command != "target_link_libraries":
                declared.setdefault(target, (relative, line))
            links.setdefault(target, []).extend(linked)
    for target, (relative, line) in sorted(declared.items(), key=lambda item: item[1]):
        closure = link_closure(target, links)
        if all(library in closure for library in EXCLUSIVE_LIBRARIES):
            chains = "; ".join(" -> ".join(closure[library]) for library in EXCLUSIVE_LIBRARIES)
            reason = f"links both {' and '.join(EXCLUSIVE_LIBRARIES)} ({chains}), whose classes share names"
            yield relative, line, target, reason
        place = Place.of(relative)
        below_choice = place.layer and LAYERS[place.layer].engine and place.layer != "hw" and not place.tests
        if below_choice and target != ENGINE_CHOICE_LIBRARY and ENGINE_CHOICE_LIBRARY in closure:
            chain = " -> ".join(closure[ENGINE_CHOICE_LIBRARY])
            reason = f"links the engine choice ({chain}), which links every engine family: link qvhw_core"
            yield relative, line, target, reason


def link_closure(target, links):
    """Every target `target` links, directly or not, with the chain that links it."""
    chains = {target: [target]}
    pending = [target]
    while pending:
        current = pending.pop(0)
        for linked in links.get(current, []):
            if linked not in chains:
                chains[linked] = chains[current] + [linked]
                pending.append(linked)
    return chains


def main(argv):
    root = Path(argv[1]) if len(argv) > 1 else Path(__file__).resolve().parent.parent
    offences = list(find_offences(root))
    for file, line, shown, target, reason in offences:
        print(f"{file}:{line}: includes {shown} ({target}): {reason}")
    if offences:
        print(f"{len(offences)} includes point the wrong way", file=sys.stderr)
    link_offences = list(find_link_offences(root))
    for file, line, target, reason in link_offences:
        print(f"{file}:{line}: {target} {reason}")
    if link_offences:
        print(f"{len(link_offences)} targets link what they may not", file=sys.stderr)
    return 1 if offences or link_offences else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
