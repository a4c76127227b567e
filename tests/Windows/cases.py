#!/usr/bin/env python3
"""The Windows program under Wine, on an X display of its own (see ../EndToEnd/desktop.py): it opens
its window and ends when asked to, and its installer installs it and takes it away again; signed
with a certificate, both verify against it and still do so. Without a Windows USB stack nothing
here reaches a Zentrak; the update itself is tested on Linux."""

import getpass
import glob
import os
import re
import shutil
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "EndToEnd"))
from desktop import Failed, UpdaterRun, expect_equal, main, publish_screenshots   # noqa: E402

INSTALL_FOLDER = r"C:\Program Files\Zentrak Firmware Updater"
PROGRAM = INSTALL_FOLDER + r"\ZentrakFirmwareUpdater.exe"
START_MENU_ENTRY = r"C:\ProgramData\Microsoft\Windows\Start Menu\Programs\Zentrak Firmware Updater.lnk"
TROUBLESHOOTING = INSTALL_FOLDER + r"\Troubleshooting.txt"
TROUBLESHOOTING_ENTRY = (r"C:\ProgramData\Microsoft\Windows\Start Menu\Programs"
                         r"\Zentrak Firmware Updater - Troubleshooting.lnk")
# The page as the Windows build makes it from docs/troubleshooting.md (the build tests/Windows names).
TROUBLESHOOTING_PAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "build", "windows", "Troubleshooting.txt")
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


BAR = (40, 125, 320, 24)    # x, y, width and height of the progress bar in the window


def expect_waiting_bar_moves(desktop, window, shots=6, apart=0.15):
    """The waiting bar's stripes move: shots of the bar a moment apart show different pictures. The
    stripes' period (0.72 s) is no multiple of the time between shots, so a moving bar shows at
    least three pictures in six shots, and a still one shows one."""
    pictures = set()
    for shot in range(shots):
        raw = os.path.join(desktop.out_dir, f"waiting-bar-window-{shot}.png")
        bar = os.path.join(desktop.out_dir, f"waiting-bar-{shot}.png")
        desktop.save_window(window, raw)
        desktop.x("convert", raw, "-crop", "{2}x{3}+{0}+{1}".format(*desktop.scaled(BAR)), "+repage", bar)
        pictures.add(desktop.x("identify", "-format", "%#", bar))
        time.sleep(apart)
    print(f"measured: the waiting bar showed {len(pictures)} different pictures in {shots} shots {apart} s apart")
    if len(pictures) < 3:
        raise Failed(f"the waiting bar stands still: {len(pictures)} different pictures in {shots} shots "
                     f"{apart} s apart (waiting-bar-*.png)")


def starts_under_wine(desktop, paths):
    """The window opens at its size, looking for a Zentrak, with the waiting bar's stripes moving,
    and a close request ends the program.
    The run leaves its log file in the user's local application-data folder, headed by the line
    that names the program's, the firmware's and libusb's versions and the system."""
    with Wine(desktop, paths.wine_prefix) as wine:
        logs = wine.path(LOG_FOLDER % getpass.getuser())
        shutil.rmtree(logs, ignore_errors=True)
        run = UpdaterRun(desktop, paths, "program", [], program=["wine", paths.exe])
        window = run.window()
        desktop.wait_info_text(window, "Looking for Zentrak ...")
        desktop.shot("looking-for-zentrak")
        expect_waiting_bar_moves(desktop, window)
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
                raise Failed(f"the installed {TROUBLESHOOTING} is not the page the build made, {TROUBLESHOOTING_PAGE}")

        wine.run("wine", wine.path(INSTALL_FOLDER + r"\Uninstall.exe"), "/S")
        left = [p for p in (INSTALL_FOLDER, START_MENU_ENTRY, TROUBLESHOOTING_ENTRY) if os.path.exists(wine.path(p))]
        expect_equal("what the uninstaller left", [], left)


SCRIPTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts")


def run(command, **options):
    """Runs a command; its output is shown only when it fails."""
    done = subprocess.run(command, capture_output=True, text=True, **options)
    if done.returncode != 0:
        raise Failed(f"{' '.join(command)} ended with {done.returncode}:\n{done.stdout}{done.stderr}")
    return done.stdout


def throwaway_certificate(folder, name):
    """A certificate authority of this test's own and a code-signing certificate it issues, as a
    PKCS#12 file with its password; returns (the authority's certificate, the PKCS#12, the password)."""
    os.makedirs(folder)
    at = lambda file: os.path.join(folder, file)
    with open(at("signer.ext"), "w") as extensions:
        extensions.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                         "extendedKeyUsage=codeSigning\n")
    run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", f"/CN={name} authority",
         "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign",
         "-keyout", at("authority.key"), "-out", at("authority.pem")])
    run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", f"/CN={name} signer",
         "-keyout", at("signer.key"), "-out", at("signer.csr")])
    run(["openssl", "x509", "-req", "-in", at("signer.csr"), "-CA", at("authority.pem"), "-CAkey", at("authority.key"),
         "-set_serial", "2", "-days", "2", "-extfile", at("signer.ext"), "-out", at("signer.pem")])
    password = "a throwaway password"
    run(["openssl", "pkcs12", "-export", "-inkey", at("signer.key"), "-in", at("signer.pem"),
         "-certfile", at("authority.pem"), "-passout", "pass:" + password, "-out", at("signer.p12")])
    return at("authority.pem"), at("signer.p12"), password


def verify(file, authority):
    """osslsigncode's verdict on the file's signature, checked against this authority only."""
    done = subprocess.run(["osslsigncode", "verify", "-CAfile", authority, "-in", file], capture_output=True, text=True)
    return done.returncode == 0 and "Signature verification: ok" in done.stdout, done.stdout + done.stderr


def signed(desktop, paths):
    """Signed with a throwaway certificate by the release's signing step: the program and the
    installer verify against that certificate's authority (and not against another one), the
    installer holds the signed program, and both still start under Wine."""
    missing = [tool for tool in ("openssl", "osslsigncode", "makensis") if shutil.which(tool) is None]
    if missing:
        raise Failed("missing tools: " + " ".join(missing) + " (scripts/build-windows.sh installs them)")
    authority, pkcs12, password = throwaway_certificate(os.path.join(desktop.out_dir, "certificate"), "Zentrak test")
    stranger, _, _ = throwaway_certificate(os.path.join(desktop.out_dir, "other-certificate"), "Somebody else")
    out = os.path.join(desktop.out_dir, "signed")
    environment = dict(os.environ, ZENTRAK_SIGN_PKCS12=pkcs12, ZENTRAK_SIGN_PASSWORD=password)
    environment.pop("ZENTRAK_SIGN_TIMESTAMP_URL", None)   # no network here
    made = run([os.path.join(SCRIPTS, "windows-package.sh"), os.path.dirname(paths.exe), out], env=environment)
    paths.exe, paths.installer = made.split()[-2:]

    for file in (paths.exe, paths.installer):
        good, report = verify(file, authority)
        if not good:
            raise Failed(f"{file} does not verify against the certificate it was signed with:\n{report}")
        good, report = verify(file, stranger)
        if good:
            raise Failed(f"{file} verifies against an authority that did not issue its certificate:\n{report}")
    starts_under_wine(desktop, paths)
    installer(desktop, paths)


CASES = {
    "starts-under-wine": starts_under_wine,
    "installer": installer,
    "signed": signed,
}

if __name__ == "__main__":
    sys.exit(main(CASES, sys.argv[1:], paths=("--exe", "--installer", "--wine-prefix")))
