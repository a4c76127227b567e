#!/usr/bin/env python3
"""The Windows program under Wine, on an X display of its own (see ../EndToEnd/desktop.py): it opens
its window and ends when asked to, and its installer installs it and takes it away again. Without a
Windows USB stack nothing here reaches a Zentrak; the update itself is tested on Linux."""

import getpass
import glob
import os
import re
import shutil
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "EndToEnd"))
from desktop import Failed, UpdaterRun, expect_equal, main, publish_screenshots   # noqa: E402

INSTALL_FOLDER = r"C:\Program Files\Zentrak Firmware Updater"
PROGRAM = INSTALL_FOLDER + r"\ZentrakFirmwareUpdater.exe"
START_MENU_ENTRY = r"C:\ProgramData\Microsoft\Windows\Start Menu\Programs\Zentrak Firmware Updater.lnk"
TROUBLESHOOTING = INSTALL_FOLDER + r"\Troubleshooting.txt"
TROUBLESHOOTING_ENTRY = (r"C:\ProgramData\Microsoft\Windows\Start Menu\Programs"
                         r"\Zentrak Firmware Updater - Troubleshooting.lnk")
TROUBLESHOOTING_PAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs", "troubleshooting.md")
# The user's own application-data folder, %LOCALAPPDATA%, as Wine makes it for the user running it.
LOG_FOLDER = r"C:\users\%s\AppData\Local\Zentrak Firmware Updater\logs"
FIRST_LINE = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z Zentrak Firmware Updater \d+\.\d+\.\d+, "
                        r"firmware 2\.0\.2, libusb \d+\.\d+\.\d+\.\d+\S*, Windows.*")


class Wine:
    """A Wine prefix (kept between runs, made on first use) whose programs show on the test's display."""

    def __init__(self, desktop, prefix):
        self.desktop = desktop
        self.prefix = prefix
        # No prompts to install Wine's .NET and browser engines: the program needs neither.
        desktop.env.update(WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
        if not os.path.exists(os.path.join(prefix, "system.reg")):
            shutil.rmtree(prefix, ignore_errors=True)
            self.run("wineboot", "--init")

    def run(self, *command):
        """Runs a command in the prefix and waits until every Windows process it started has ended."""
        self.desktop.x(*command)
        self.desktop.x("wineserver", "--wait")

    def path(self, windows_path):
        """Where a path on drive C: is in this machine's file system."""
        drive, rest = windows_path.split(":\\", 1)
        expect_equal("the drive", "C", drive)
        return os.path.join(self.prefix, "drive_c", *rest.split("\\"))

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        # Wine's own processes outlive a program; they must not stay attached to this test's display.
        self.desktop.x("wineserver", "--kill", check=False)


def shortcut(path):
    """The target and the icon file of a Windows shortcut (.lnk: the Shell Link binary format)."""
    with open(path, "rb") as file:
        data = file.read()
    flags, = struct.unpack_from("<I", data, 0x14)
    offset = 0x4C
    if flags & 0x01:                      # a target ID list comes first: skip it
        offset += 2 + struct.unpack_from("<H", data, offset)[0]
    if not flags & 0x02:
        raise Failed(f"the shortcut {path} holds no path of its target")
    link_info_size, _, _, _, base_path_at = struct.unpack_from("<5I", data, offset)
    target = data[offset + base_path_at:].split(b"\0", 1)[0].decode("latin-1")
    offset += link_info_size
    strings = {}
    for flag, name in ((0x04, "name"), (0x08, "relative path"), (0x10, "working folder"),
                       (0x20, "arguments"), (0x40, "icon")):
        if flags & flag:
            count, = struct.unpack_from("<H", data, offset)
            size = count * 2 if flags & 0x80 else count
            raw = data[offset + 2:offset + 2 + size]
            strings[name] = raw.decode("utf-16-le" if flags & 0x80 else "latin-1").rstrip("\0")
            offset += 2 + size
    return target, strings.get("icon")


def starts_under_wine(desktop, paths):
    """The window opens at its size, looking for a Zentrak, and a close request ends the program.
    The run leaves its log file in the user's local application-data folder, headed by the line
    that names the program's, the firmware's and libusb's versions and the system."""
    with Wine(desktop, paths.wine_prefix) as wine:
        logs = wine.path(LOG_FOLDER % getpass.getuser())
        shutil.rmtree(logs, ignore_errors=True)
        run = UpdaterRun(desktop, paths, "program", [], program=["wine", paths.exe])
        window = run.window()
        desktop.wait_info_text(window, "Looking for Zentrak ...")
        desktop.shot("looking-for-zentrak")
        desktop.save_window(window, os.path.join(desktop.out_dir, "window-windows.png"))
        publish_screenshots(desktop, ("window-windows.png",))
        desktop.request_close(window)
        status, _ = run.finish()
        expect_equal("the program's exit status", 0, status)

        files = glob.glob(os.path.join(logs, "run-*Z.log"))
        expect_equal("the run's log files in " + logs, 1, len(files))
        with open(files[0], encoding="utf-8") as file:
            first_line = file.readline().rstrip("\n")
        print("the log's first line:", first_line)
        if not FIRST_LINE.fullmatch(first_line):
            raise Failed(f"the log's first line does not name the versions and the system: {first_line!r}")


def installer(desktop, paths):
    """Installed silently: the program where the Start-menu entry points, with its icon, and the
    troubleshooting page beside it with an entry of its own; uninstalled silently: the program, its
    folder and the entries gone."""
    with Wine(desktop, paths.wine_prefix) as wine:
        wine.run("wine", paths.installer, "/S")
        target, icon = shortcut(wine.path(START_MENU_ENTRY))
        expect_equal("the Start-menu entry's target", PROGRAM, target)
        expect_equal("the Start-menu entry's icon", PROGRAM, icon)
        with open(wine.path(PROGRAM), "rb") as installed, open(paths.exe, "rb") as built:
            if installed.read() != built.read():
                raise Failed(f"the installed {PROGRAM} is not the program that was built")
        target, _ = shortcut(wine.path(TROUBLESHOOTING_ENTRY))
        expect_equal("the troubleshooting entry's target", TROUBLESHOOTING, target)
        with open(wine.path(TROUBLESHOOTING), "rb") as installed, open(TROUBLESHOOTING_PAGE, "rb") as page:
            if installed.read() != page.read():
                raise Failed(f"the installed {TROUBLESHOOTING} is not docs/troubleshooting.md")

        wine.run("wine", wine.path(INSTALL_FOLDER + r"\Uninstall.exe"), "/S")
        left = [p for p in (INSTALL_FOLDER, START_MENU_ENTRY, TROUBLESHOOTING_ENTRY) if os.path.exists(wine.path(p))]
        expect_equal("what the uninstaller left", [], left)


CASES = {
    "starts-under-wine": starts_under_wine,
    "installer": installer,
}

if __name__ == "__main__":
    sys.exit(main(CASES, sys.argv[1:], paths=("--exe", "--installer", "--wine-prefix")))
