#!/usr/bin/env python3
"""The fonts that every check which reads the screen runs with, whatever fonts the machine has.

The framework on Linux picks its sans-serif typeface from the folders fontconfig's fonts.conf names
(Liberation Sans before DejaVu Sans, where both are installed), or from JUCE_FONT_PATH alone; Wine
asks fontconfig, which FONTCONFIG_FILE points elsewhere. So a program started with these variables
draws in one family, taken from Debian's own package of it: fetched once per machine with
`apt-get download` into a cache (ZENTRAK_FONTS_CACHE, else /var/cache/zentrak-fonts where it may be
written, else a folder of this user's in the temporary folder) and unpacked there, installed on the
machine or not. ZENTRAK_TEST_FONT names the family the checks use (DejaVu Sans by default).

    fonts.py run [--family FAMILY] -- COMMAND ...   runs COMMAND with that family alone
    fonts.py folder FAMILY                          prints the family's folder
    fonts.py families                               prints the families, one a line

Standard library only.
"""

import argparse
import contextlib
import fcntl
import glob
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Failed  # noqa: E402

# Each family the program may meet on a musician's desktop: its Debian package and its two faces
# (the window draws plain text, the final box a bold title).
FAMILIES = {
    "DejaVu Sans": ("fonts-dejavu-core", ("DejaVuSans.ttf", "DejaVuSans-Bold.ttf")),
    "Liberation Sans": ("fonts-liberation", ("LiberationSans-Regular.ttf", "LiberationSans-Bold.ttf")),
    "Noto Sans": ("fonts-noto-core", ("NotoSans-Regular.ttf", "NotoSans-Bold.ttf")),
}
DEFAULT_FAMILY = "DejaVu Sans"


class FontsUnavailable(Failed):
    """The family's package could not be fetched: a check that reads the screen fails, since
    the machine's fonts would decide it. The message says why."""


def harness_family():
    family = os.environ.get("ZENTRAK_TEST_FONT") or DEFAULT_FAMILY
    if family not in FAMILIES:
        raise FontsUnavailable(f"ZENTRAK_TEST_FONT={family!r} is none of {', '.join(FAMILIES)}")
    return family


def cache_root():
    wanted = os.environ.get("ZENTRAK_FONTS_CACHE") or "/var/cache/zentrak-fonts"
    with contextlib.suppress(OSError):
        os.makedirs(wanted, exist_ok=True)
    if os.access(wanted, os.W_OK):
        return wanted
    own = os.path.join(tempfile.gettempdir(), f"zentrak-fonts-{os.getuid()}")
    os.makedirs(own, exist_ok=True)
    return own


def folder(family):
    """A folder that holds the family's faces and nothing else, filled on first use."""
    package, faces = FAMILIES[family]
    root = cache_root()
    target = os.path.join(root, family.replace(" ", "-"))
    if all(os.path.exists(os.path.join(target, face)) for face in faces):
        return target
    with open(os.path.join(root, ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)   # one fetch at a time; a run that waited finds it done
        if not all(os.path.exists(os.path.join(target, face)) for face in faces):
            _fetch(package, faces, root, target)
    return target


def _fetch(package, faces, root, target):
    with tempfile.TemporaryDirectory(dir=root) as work:
        fetched = subprocess.run(["apt-get", "download", "-qq", "-o", "APT::Sandbox::User=root", package],
                                 cwd=work, capture_output=True, text=True)
        debs = glob.glob(os.path.join(work, "*.deb"))
        if fetched.returncode != 0 or not debs:
            raise FontsUnavailable(f"apt-get download {package} failed: {fetched.stderr.strip()}")
        tree = os.path.join(work, "tree")
        subprocess.run(["dpkg-deb", "-x", debs[0], tree], check=True)
        partial = os.path.join(work, "faces")
        os.makedirs(partial)
        for face in faces:
            found = glob.glob(os.path.join(tree, "usr", "share", "fonts", "**", face), recursive=True)
            if not found:
                raise FontsUnavailable(f"{package} holds no {face}")
            shutil.copy(found[0], partial)
        shutil.rmtree(target, ignore_errors=True)
        os.rename(partial, target)


def linux_environment(family=None):
    """The variables that make the framework on Linux draw in the family alone."""
    return {"JUCE_FONT_PATH": folder(family or harness_family())}


def wine_environment(family=None):
    """The variables that make Wine see the family alone: a fontconfig configuration beside the
    family's folder, which names only that folder and a cache of its own."""
    fonts = folder(family or harness_family())
    configuration = fonts + ".conf"
    if not os.path.exists(configuration):
        partial = f"{configuration}.{os.getpid()}"
        with open(partial, "w") as file:
            file.write('<?xml version="1.0"?>\n<!DOCTYPE fontconfig SYSTEM "fonts.dtd">\n<fontconfig>\n'
                       f"  <dir>{fonts}</dir>\n  <cachedir>{fonts}.fontconfig-cache</cachedir>\n</fontconfig>\n")
        os.replace(partial, configuration)   # whole, for a run that reads it meanwhile
    return {"FONTCONFIG_FILE": configuration}


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    commands = parser.add_subparsers(dest="what", required=True)
    run = commands.add_parser("run")
    run.add_argument("--family", choices=sorted(FAMILIES))
    run.add_argument("command", nargs="+")
    commands.add_parser("folder").add_argument("family", choices=sorted(FAMILIES))
    commands.add_parser("families")
    arguments = parser.parse_args(argv)
    if arguments.what == "families":
        print("\n".join(FAMILIES))
        return 0
    try:
        if arguments.what == "folder":
            print(folder(arguments.family))
            return 0
        environment = dict(os.environ, **linux_environment(arguments.family), ZENTRAK_FONT_FAMILY=
                           arguments.family or harness_family())
    except FontsUnavailable as failure:
        print(f"fonts.py: {failure}", file=sys.stderr)
        return 1
    os.execvpe(arguments.command[0], arguments.command, environment)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
