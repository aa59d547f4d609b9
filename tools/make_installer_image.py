#!/usr/bin/env python3
"""Writes the installer disk images of the updater's tests into a folder.

Usage: make_installer_image.py OUTPUT_FOLDER

An image is a POSIX ustar archive, as the disk-image tool qvdiskimage reads
it. Each installer in an image is a small shell program that, when started,
appends its own path and a line end to the file named by the environment
variable QV_INSTALLER_RECORD. The images:

  mpkg-and-pkg.img   "Other.pkg" and "Setup.mpkg" bundles, and "Tool.app"
  plain-pkg.img      a plain executable file "Driver.pkg" and a "notes.txt"
  app.img            a "Tool.app" bundle in a folder of its own ("Tool/")
                     and at the top
  nothing.img        "readme.txt" and an empty folder "docs"
  not-an-image.img   bytes that are no archive
  dotdot.img         a file, then an entry "../x"
  absolute.img       a file, then an entry "/tmp/qv-absolute-x"
  link.img           a file, then a symbolic link "escape" to "/tmp"
  past-end.img       a file whose size runs past the end of the image
  big-<n>.img        (with --big N FILES) FILES files of N bytes in all, for the benchmark

Also writes "images.txt": one image name a line.
"""

import os
import sys

BLOCK = 512
INSTALLER = b'#!/bin/sh\nprintf "%s\\n" "$0" >> "${QV_INSTALLER_RECORD:?}"\n'


def header(name, size, kind=b"0", mode=0o755, link=b""):
    name = name.encode("utf-8") if isinstance(name, str) else name
    if len(name) > 100:
        raise ValueError("name too long for this writer: %r" % name)
    fields = bytearray(BLOCK)
    fields[0:len(name)] = name
    fields[100:108] = b"%07o\0" % mode
    fields[108:116] = b"%07o\0" % os.getuid() if os.getuid() < 0o7777777 else b"0000000\0"
    fields[116:124] = b"%07o\0" % 0
    fields[124:136] = b"%011o\0" % size
    fields[136:148] = b"%011o\0" % 0
    fields[148:156] = b" " * 8
    fields[156:157] = kind
    fields[157:157 + len(link)] = link
    fields[257:263] = b"ustar\0"
    fields[263:265] = b"00"
    checksum = sum(fields)
    fields[148:156] = b"%06o\0 " % checksum
    return bytes(fields)


def entry(name, data=b"", mode=0o644):
    padding = (BLOCK - len(data) % BLOCK) % BLOCK
    return header(name, len(data), mode=mode) + data + b"\0" * padding


def folder(name):
    return header(name.rstrip("/") + "/", 0, kind=b"5", mode=0o755)


def bundle(name, executable="install"):
    plist = ('<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict>'
             "<key>CFBundleExecutable</key><string>%s</string>"
             "<key>CFBundleName</key><string>%s</string></dict></plist>\n" % (executable, name)).encode("utf-8")
    return (folder(name) + folder(name + "/Contents") + entry(name + "/Contents/Info.plist", plist) +
            folder(name + "/Contents/MacOS") + entry(name + "/Contents/MacOS/" + executable, INSTALLER, 0o755))


def archive(*entries):
    return b"".join(entries) + b"\0" * (2 * BLOCK)


def images():
    readme = entry("readme.txt", b"Read me.\n")
    return {
        "mpkg-and-pkg.img": archive(bundle("Other.pkg"), bundle("Setup.mpkg"), bundle("Tool.app")),
        "plain-pkg.img": archive(entry("notes.txt", b"notes\n"), entry("Driver.pkg", INSTALLER, 0o755)),
        "app.img": archive(folder("Tool"), bundle("Tool/Inner.app"), bundle("Tool.app")),
        "nothing.img": archive(readme, folder("docs")),
        "not-an-image.img": bytes(range(256)) * 8,
        "dotdot.img": archive(readme, entry("../x", b"outside\n")),
        "absolute.img": archive(readme, entry("/tmp/qv-absolute-x", b"outside\n")),
        "link.img": archive(readme, header("escape", 0, kind=b"2", mode=0o777, link=b"/tmp")),
        # The header claims 1 MiB, the image holds one block of it.
        "past-end.img": readme + header("big.bin", 1 << 20) + b"x" * BLOCK,
    }


def big_image(total, count):
    size = total // count
    data = bytes(i % 251 for i in range(size))
    return archive(*(entry("files/f%04d.bin" % i, data) for i in range(count)))


def main(argv):
    args = argv[1:]
    big = None
    if len(args) == 4 and args[1] == "--big":
        big = (int(args[2]), int(args[3]))
        args = args[:1]
    if len(args) != 1:
        sys.stderr.write(__doc__)
        return 2
    out = args[0]
    os.makedirs(out, exist_ok=True)
    made = images()
    if big is not None:
        made = {"big-%d.img" % big[0]: big_image(*big)}
    for name, data in made.items():
        with open(os.path.join(out, name + ".part"), "wb") as target:
            target.write(data)
        os.replace(os.path.join(out, name + ".part"), os.path.join(out, name))
    if big is None:
        with open(os.path.join(out, "images.txt"), "w", encoding="utf-8") as listing:
            listing.write("".join(name + "\n" for name in made))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
